#pragma once

#include <sqlite3.h>

#include <array>
#include <string>

#include <sys/types.h>

// A store that an older version kept with a write-ahead log, read as it is where its -shm index
// cannot be made.
namespace registry_internal {

struct Registry;

// Tells one state of the file from another: which file it is, and its header, whose change
// counter every write in the rollback journal moves on, and which names the journal kind.
struct FileMark {
    dev_t device = 0;
    ino_t inode = 0;
    std::array<unsigned char, 100> header{};
    bool operator==(const FileMark&) const = default;
};

// Whether the failed open (rc) may read the file as a snapshot; notes the file as it is now.
bool mayReadAsSnapshot(Registry& r, int rc);
// Opens the file again as a snapshot: read-only, without locks.
int openSnapshot(Registry& r);
// A snapshot shows the file no longer once a writer has changed it or written to a log.
bool snapshotStale(const Registry& r);

} // namespace registry_internal
