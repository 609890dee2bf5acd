/*
 * Compares, splits and joins registry key paths by bytes: names fold to lower case, subkey paths
 * split at backslashes, and childPath joins folded names back into a path.
 */
#include "platform/registry_names.h"

namespace registry_internal {

bool isHive(HKEY h) {
    return h == HKEY_CLASSES_ROOT || h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE ||
           h == HKEY_USERS || h == HKEY_CURRENT_CONFIG;
}

std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // ASCII A to Z and Latin-1 0xC0 to 0xDE other than 0xD7 move up by 0x20, so 'Q' (0x51)
        // becomes 'q' (0x71); every other byte stays as it is.
        if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) {
            c = static_cast<char>(u + 0x20);
        }
    }
    return out;
}

std::string_view text(const char* s) {
    return s ? std::string_view(s) : std::string_view();
}

// Names are added after what the vector already holds, and a path refused partway leaves the names
// before the fault in it: "a\\\\b" adds "a", then fails.
bool splitPath(const char* subKey, std::vector<std::string>& names) {
    std::string_view s = text(subKey);
    if (s.empty()) {
        return true;
    }
    if (s.front() == '\\') {
        return false;
    }
    // A second trailing separator remains, so "a\\\\" ends in an empty name and is refused.
    if (s.back() == '\\') {
        s.remove_suffix(1);
    }
    while (true) {
        const auto cut = s.find('\\');
        const std::string_view name = s.substr(0, cut);
        if (name.empty()) {
            return false;
        }
        names.emplace_back(name);
        if (cut == std::string_view::npos) {
            return true;
        }
        s.remove_prefix(cut + 1);
    }
}

std::string childPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? fold(name) : parent + '\\' + fold(name);
}

} // namespace registry_internal
