#include "platform/registry_snapshot.h"

#include "platform/registry_file.h"
#include "platform/registry_statement.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace registry_internal {

namespace {

bool markOf(const std::string& file, FileMark& mark) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool read =
        ::fstat(fd, &st) == 0 && ::pread(fd, mark.header.data(), mark.header.size(), 0) ==
                                     static_cast<ssize_t>(mark.header.size());
    ::close(fd);
    mark.device = st.st_dev;
    mark.inode = st.st_ino;
    return read;
}

bool logHasContent(const std::string& file) {
    struct stat log {};
    return ::stat((file + "-wal").c_str(), &log) == 0 && log.st_size > 0;
}

// The file's path as a URI, for the open parameter.
std::string fileUri(const std::string& file) {
    std::string uri = "file:";
    for (const char c : file) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || std::strchr("/-._~", c)) {
            uri += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", u);
            uri += escaped;
        }
    }
    return uri;
}

} // namespace

// An older version kept the store with a write-ahead log, which SQLite reads only through a
// -shm index beside the file, made by the first reader. Where that cannot be made (another
// user's folder, a read-only mount) and the log itself is gone or empty, the file holds every
// value, and nobody is writing to it: a writer would have put its values in the log. Then it
// is read as it is, without locks, until the file changes; the first writer takes it back to
// the rollback journal. A log with content is never passed over: values may be in it alone.
bool mayReadAsSnapshot(Registry& r, int rc) {
    if (((rc & 0xff) != SQLITE_READONLY && (rc & 0xff) != SQLITE_CANTOPEN) ||
        rc == SQLITE_READONLY_ROLLBACK || logHasContent(r.file) || !markOf(r.file, r.taken)) {
        return false;
    }
    const auto& header = r.taken.header;
    return std::memcmp(header.data(), "SQLite format 3", 16) == 0 && header[18] == 2 &&
           header[19] == 2;
}

int openSnapshot(Registry& r) {
    closeDatabase(r.db);
    const std::string uri = fileUri(r.file) + "?immutable=1";
    const int rc =
        sqlite3_open_v2(uri.c_str(), &r.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    r.snapshot = rc == SQLITE_OK;
    return rc;
}

bool snapshotStale(const Registry& r) {
    FileMark now;
    return !markOf(r.file, now) || !(now == r.taken) || logHasContent(r.file);
}

// Takes the opened file as it is: ours, new and empty (then the tables are laid down), or

} // namespace registry_internal
