#pragma once

#include "platform/registry.h"
#include "platform/registry_snapshot.h"
#include "platform/registry_statement.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

// The registry store's one database file: which file it is, whether it can be used, and how a
// failure of it is answered and told.
namespace registry_internal {

// Handles are numbers of our own, kept clear of the predefined hives.
inline constexpr HKEY kFirstHive = HKEY_CLASSES_ROOT;
inline constexpr HKEY kHiveEnd = 0x80000010;
inline constexpr HKEY kFirstHandle = 0x1000;

enum class State { Closed, Ready, Unavailable, Corrupt };

struct KeyRef {
    int hive = 0;
    std::string path; // folded
};

struct Registry {
    std::mutex mutex;
    State state = State::Closed;
    sqlite3* db = nullptr;
    std::string file;
    std::set<std::string> reported; // each fault of each file is told once
    std::string fault;              // why the file could not be used, in a few words
    bool quiet = false;             // the caller tells the fault itself
    std::map<HKEY, KeyRef> handles;
    HKEY nextHandle = kFirstHandle;
    bool snapshot = false;   // read without locks, as it was when opened (see mayReadAsSnapshot)
    FileMark taken;          // the file as it was then
    bool writeAhead = false; // a program of an older version keeps the file in WAL mode
    int batches = 0;         // RegistryBatch objects alive: their writes are one transaction
    bool batchBegun = false; // that transaction is under way
    LONG batchFailure = ERROR_SUCCESS; // it failed: nothing of it is stored

    ~Registry() { close(); }
    void close() {
        closeDatabase(db);
        state = State::Closed;
        snapshot = false;
        writeAhead = false;
        if (batchBegun) {
            batchBegun = false;
            batchFailure = ERROR_CANTWRITE; // closing rolled it back
        }
    }
};

// The one store of the process.
Registry& registry();

// Opens the database on first use, and again after a failed open, so that a file that becomes
// available later is found.
State ensureOpen(Registry& r);
// The registry answer for a failed database step.
LONG failure(Registry& r, int rc, bool writing);
// The answer to a write while the store cannot be used.
LONG writeRefusal(State s);
// After a committed write, on a file still in WAL mode.
void writeThrough(Registry& r);

} // namespace registry_internal
