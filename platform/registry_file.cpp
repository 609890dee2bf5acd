#include "platform/registry_file.h"

#include "platform/registry_statement.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace registry_internal {

namespace {

constexpr const char* kRegistryVariable = "QUORVANE_REGISTRY";
constexpr const char* kDefaultRegistryPath = "/var/lib/drovemoor/registry.sqlite3";
constexpr int kBusyTimeoutMs = 5000;
// Marks the file as ours, so that a foreign database is never taken over ("QREG").
constexpr int kApplicationId = 0x51524547;
constexpr int kSchemaVersion = 1;
// Paths are the folded names below the hive joined by '\'; the hive's own root is "".
constexpr const char* kSchema =
    "CREATE TABLE keys(hive INTEGER NOT NULL, path BLOB NOT NULL, parent BLOB NOT NULL,"
    " name BLOB NOT NULL, PRIMARY KEY(hive, path));"
    "CREATE INDEX keys_by_parent ON keys(hive, parent);"
    "CREATE TABLE vals(hive INTEGER NOT NULL, key BLOB NOT NULL, folded BLOB NOT NULL,"
    " name BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(hive, key, folded));";

void report(Registry& r, const char* fault, const char* detail) {
    r.fault = detail;
    if (!r.quiet && r.reported.insert(std::string(fault) + '\n' + r.file).second) {
        std::fprintf(stderr, "registry %s %s (%s)\n", r.file.c_str(), fault, detail);
    }
}

// What a database failure means to someone looking at the file.
const char* reasonOf(int rc) {
    switch (rc & 0xff) {
    case SQLITE_NOTADB:
        return "it is not a database";
    case SQLITE_CORRUPT:
        return "the database is damaged";
    default:
        return sqlite3_errstr(rc);
    }
}

void reportCorrupt(Registry& r, const char* detail) {
    report(r,
           "is not a registry database; it is left as it is, nothing is read from it or "
           "written to it",
           detail);
    r.state = State::Corrupt;
}

// Both marks in one statement, so that they come from one and the same state of the file.
int readMarks(sqlite3* db, sqlite3_int64& appId, sqlite3_int64& objects) {
    Statement st(db, "SELECT (SELECT application_id FROM pragma_application_id),"
                     " (SELECT count(*) FROM sqlite_master)");
    const int rc = st.step();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
    }
    appId = st.integer(0);
    objects = st.integer(1);
    return SQLITE_OK;
}

bool schemaMatches(sqlite3* db) {
    sqlite3_int64 version = 0;
    if (pragmaInt(db, "PRAGMA user_version", version) != SQLITE_OK || version != kSchemaVersion) {
        return false;
    }
    Statement keys(db, "SELECT hive, path, parent, name FROM keys LIMIT 0");
    Statement vals(db, "SELECT hive, key, folded, name, type, data FROM vals LIMIT 0");
    return keys.step() == SQLITE_DONE && vals.step() == SQLITE_DONE;
}

// Whether every page of the file holds what a page must: damage inside the file (a disk's bad
// sector, a copy cut short, bytes written over it) leaves the header and the schema readable,
// and a value on a damaged page would read as missing, its default. SQLITE_OK with the answer,
// or the failure of the check itself.
int checkPages(sqlite3* db, bool& intact) {
    Statement st(db, "PRAGMA quick_check(1)");
    const int rc = st.step();
    intact = rc == SQLITE_ROW && st.bytes(0) == "ok";
    if (rc == SQLITE_ROW || (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB) {
        return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
}

// Takes the opened file as it is: ours, new and empty (then the tables are laid down), or
// anything else, which is never touched.
State adopt(Registry& r) {
    sqlite3_int64 appId = 0;
    sqlite3_int64 objects = 0;
    int rc = readMarks(r.db, appId, objects);
    if (rc != SQLITE_OK && mayReadAsSnapshot(r, rc)) {
        rc = openSnapshot(r);
        if (rc == SQLITE_OK) {
            rc = readMarks(r.db, appId, objects);
        }
    }
    if (rc == SQLITE_OK && appId == 0 && objects == 0) {
        // Another process may be laying the tables down at this moment: look again once the
        // write lock is ours.
        rc = exec(r.db, "BEGIN IMMEDIATE");
        if (rc == SQLITE_OK) {
            rc = readMarks(r.db, appId, objects);
            if (rc == SQLITE_OK && appId == 0 && objects == 0) {
                const std::string marks =
                    "PRAGMA application_id = " + std::to_string(kApplicationId) +
                    "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
                rc = exec(r.db, kSchema);
                if (rc == SQLITE_OK) {
                    rc = exec(r.db, marks.c_str());
                }
                if (rc == SQLITE_OK) {
                    rc = exec(r.db, "COMMIT");
                }
                if (rc == SQLITE_OK) {
                    appId = kApplicationId;
                }
            }
            if (!sqlite3_get_autocommit(r.db)) {
                exec(r.db, "ROLLBACK");
            }
        }
    }
    if ((rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT) {
        reportCorrupt(r, reasonOf(rc));
        return State::Corrupt;
    }
    if (rc != SQLITE_OK) {
        report(r, "cannot be used", reasonOf(rc));
        return State::Unavailable;
    }
    if (appId != kApplicationId || !schemaMatches(r.db)) {
        reportCorrupt(r, "another program's database");
        return State::Corrupt;
    }
    bool intact = false;
    if (const int checked = checkPages(r.db, intact); checked != SQLITE_OK) {
        report(r, "cannot be used", reasonOf(checked));
        return State::Unavailable;
    }
    if (!intact) {
        reportCorrupt(r, reasonOf(SQLITE_CORRUPT));
        return State::Corrupt;
    }
    return State::Ready;
}

// The store is one file: a write returns once its value is in the file itself, and a reader
// needs nothing beside it, only the right to read it, so another user or a read-only mount reads
// it as it is. That is SQLite's rollback journal, which lies beside the file only while a write
// is under way; a write-ahead log keeps values in the log until a checkpoint, and its readers
// need a -shm index beside the file. Each commit syncs the journal and its folder, then the
// journal's header, then the file itself (FULL), so that a power failure at any moment leaves the
// file whole, at worst without its latest write. Unsynced, a power failure can leave it damaged,
// and so it can with the journal synced only once (NORMAL) on a file system that may put a
// journal's header on the disk before its pages. Four syncs take some milliseconds: a save of
// many values (the dialog's, some 200) is one RegistryBatch, with one commit. A file an older
// version kept in WAL mode is taken back to the rollback journal as soon as no other program has
// it open; until then each write is copied into the file itself.
void useRollbackJournal(Registry& r) {
    if (r.snapshot || sqlite3_db_readonly(r.db, "main")) {
        return;
    }
    exec(r.db, "PRAGMA synchronous = FULL");
    Statement mode(r.db, "PRAGMA journal_mode = DELETE");
    r.writeAhead = mode.step() != SQLITE_ROW || mode.bytes(0) != "delete";
}

// The file the environment names now, else the machine's.
std::string storePath() {
    const char* variable = std::getenv(kRegistryVariable);
    return variable && *variable ? variable : kDefaultRegistryPath;
}

} // namespace

Registry& registry() {
    static Registry r;
    return r;
}

// The registry answer for a failed database step.
LONG failure(Registry& r, int rc, bool writing) {
    switch (rc & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        // A snapshot takes no locks: a writer that changed the file under it is no damage, and
        // the next call opens the file afresh.
        if (r.snapshot && snapshotStale(r)) {
            return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
        }
        reportCorrupt(r, reasonOf(rc));
        return writing ? ERROR_BADDB : ERROR_FILE_NOT_FOUND;
    default:
        return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

void writeThrough(Registry& r) {
    if (!r.writeAhead) {
        return;
    }
    useRollbackJournal(r);
    if (r.writeAhead) {
        sqlite3_wal_checkpoint_v2(r.db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
}

State ensureOpen(Registry& r) {
    if (r.state == State::Ready && r.snapshot && snapshotStale(r)) {
        r.close();
    }
    if (r.state == State::Ready || r.state == State::Corrupt) {
        return r.state;
    }
    r.close();
    r.file = storePath();
    std::error_code ignored;
    const auto folder = std::filesystem::path(r.file).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ignored);
    }
    const int rc =
        sqlite3_open_v2(r.file.c_str(), &r.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        report(r, "cannot be opened", sqlite3_errstr(rc));
        r.close();
        r.state = State::Unavailable;
        return r.state;
    }
    sqlite3_busy_timeout(r.db, kBusyTimeoutMs);
    r.state = adopt(r);
    if (r.state == State::Unavailable) {
        r.close();
        r.state = State::Unavailable;
    }
    if (r.state == State::Ready) {
        useRollbackJournal(r);
    }
    return r.state;
}

LONG writeRefusal(State s) {
    return s == State::Corrupt ? ERROR_BADDB : ERROR_ACCESS_DENIED;
}

} // namespace registry_internal

using namespace registry_internal;

bool RegistryUsable(std::string& file, std::string& reason) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.state == State::Ready) {
        file = r.file;
        return true;
    }
    r.close();
    file = storePath();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            // A fresh installation: the store is made on first use, or, for a user who may not
            // make it, its settings stay the defaults and saving them fails as it would anyway.
            return true;
        }
        reason = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        reason = "it is a folder";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "it is not a regular file";
        return false;
    }
    // The database library would say no more than that it cannot open the file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    r.quiet = true;
    const State s = ensureOpen(r);
    r.quiet = false;
    if (s == State::Ready) {
        return true;
    }
    reason = r.fault;
    return false;
}

void RegistryReopenForTests() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.close();
}
