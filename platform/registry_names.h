#pragma once

#include "platform/registry.h"

#include <string>
#include <string_view>
#include <vector>

// Key paths and value names of the registry store: how they compare, split and join.
namespace registry_internal {

bool isHive(HKEY h);
// Names are ANSI (Latin-1) bytes; they compare as Windows does, without regard to case.
std::string fold(std::string_view s);
// A null name is an empty one.
std::string_view text(const char* s);
// Splits a subkey path into its names. A leading separator or an empty name inside the path is
// refused; one trailing separator is allowed.
bool splitPath(const char* subKey, std::vector<std::string>& names);
// Paths are the folded names below the hive joined by '\'; the hive's own root is "".
std::string childPath(const std::string& parent, const std::string& name);

} // namespace registry_internal
