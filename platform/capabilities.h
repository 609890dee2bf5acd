#pragma once

#include <QString>

#include <initializer_list>

// The process's capabilities (the powers that root holds, one by one).
namespace platform {

// Gives up, for good, every capability of the process except those in `keep` that it has: the
// effective and permitted sets keep only those, the inheritable and ambient sets are emptied.
// Programs the process starts gain none: no-new-privileges is set (set-user-ID bits and file
// capabilities give nothing), and where the process may (CAP_SETPCAP, as root has it) the
// bounding set is emptied and root's programs no longer get every capability for being root.
// Capabilities belong to each thread: called before the process starts any thread, it covers
// every thread there will be. False, with the reason in `error`, when a step failed; the steps
// that could be done are done.
bool KeepOnlyCapabilities(std::initializer_list<int> keep, QString& error);

} // namespace platform
