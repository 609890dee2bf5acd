/*
 * Provides a subset of the Win32 file calls (CreateFileA, ReadFile, WriteFile, SetFilePointer,
 * GetFileSize, SetEndOfFile, CloseHandle, DeleteFileA, GetLastError) on top of Linux descriptors.
 * Names are resolved with openat2 from an anchor, which is either the working directory or an
 * opened root that RESOLVE_BENEATH keeps every lookup inside. Opened descriptors are registered in
 * a mutex-guarded table and handed out as descriptor plus one, each with its own position that
 * reads and writes use through pread and pwrite. Share modes become open-file-description locks.
 * The calls keep their result per thread as a Win32 code and an errno, and test hooks can make
 * writes, reads and closes fail.
 */
#include "platform/win_file.h"

#include "platform/folder_listing.h"
#include "platform/name_pattern.h"

#include <QHash>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The Win32 code of the last call on this thread, read back by GetLastError.
thread_local DWORD lastError = ERROR_SUCCESS;
// The errno behind the last failure, where one is known; ReadFile, WriteFile and CloseHandle reset
// it to 0 on success.
thread_local int lastErrno = 0;

// Tests only: where writes stop as on a full medium, and the error they then fail with.
std::atomic<std::int64_t> writeLimit{-1};
// The errno a write fails with once writeLimit is reached.
std::atomic<int> writeLimitError{0};
// The offset at or past which a pread is replaced by a failure with readFailureError; -1 turns
// this off.
std::atomic<std::int64_t> readFailureFrom{-1};
std::atomic<int> readFailureError{0};
// Nonzero: CloseHandle reports this error after the descriptor has really been closed.
std::atomic<int> closeFailureError{0};

// Where names are resolved from: the working directory for plain paths, or an opened root
// directory that nothing may leave.
struct Anchor {
    // AT_FDCWD resolves relative names from the working directory and absolute names as usual.
    int dirFd = AT_FDCWD;
    // openat2 RESOLVE_* flags; 0 puts no limit on where a lookup may lead.
    std::uint64_t resolve = 0;
};

// Owns at most one descriptor and closes it on destruction unless it was released. It also holds
// the negative -errno results of ResolveOpen, which it never closes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller (Adopt, for instance), so the destructor leaves it open.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Maps an errno to the nearest Win32 code; anything not listed becomes ERROR_GEN_FAILURE.
DWORD FromErrno(int e) {
    switch (e) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EXDEV: // a ".." or a link that leads out of the root
    case EISDIR:
    case ENXIO:
    case ENODEV:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EAGAIN:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EBUSY:
        return ERROR_BUSY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case EIO:
        return ERROR_IO_DEVICE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Records both codes and returns false, so that callers can write `return FailErrno(e)`.
bool FailErrno(int e) {
    lastError = FromErrno(e);
    lastErrno = e;
    return false;
}

// Sets only the Win32 code; lastErrno keeps its earlier value.
HANDLE FailOpen(int e) {
    lastError = FromErrno(e);
    return INVALID_HANDLE_VALUE;
}

// Handles we gave out, by descriptor, so that a stale or foreign handle is refused rather than
// closing a descriptor that now belongs to somebody else. Each keeps its own file position:
// reads and writes go to it with pread and pwrite, so asking for or moving the position (once
// per block in a transfer) costs no system call.
struct OwnedFd {
    // False: the slot is free, and FdOf refuses a handle for it.
    bool owned = false;
    // The offset the next ReadFile or WriteFile uses; it is 0 when the handle is given out.
    std::int64_t position = 0;
};
// Guards ownedFds, so handles may be used from several threads.
std::mutex handlesMutex;
// Indexed by descriptor number; the table grows and never shrinks.
std::vector<OwnedFd> ownedFds;

// Grows the table with 64 spare slots when fd lies past its end: fd 10 in an empty table makes the
// size 74. It resets the slot's position to 0 and requires fd >= 0.
HANDLE Adopt(int fd) {
    std::lock_guard lock(handlesMutex);
    if (static_cast<size_t>(fd) >= ownedFds.size())
        ownedFds.resize(static_cast<size_t>(fd) + 64);
    ownedFds[static_cast<size_t>(fd)] = OwnedFd{true, 0};
    // fd + 1 keeps every valid handle away from 0 and from INVALID_HANDLE_VALUE.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd) + 1);
}

// Undoes the +1. Handle 0 gives -1 and is refused, as is any number past the table or in a slot
// that is not owned; only this case sets ERROR_INVALID_HANDLE.
int FdOf(HANDLE handle) {
    const std::intptr_t fd = reinterpret_cast<std::intptr_t>(handle) - 1;
    std::lock_guard lock(handlesMutex);
    if (fd < 0 || static_cast<std::uintmax_t>(fd) >= ownedFds.size() ||
        !ownedFds[static_cast<size_t>(fd)].owned) {
        lastError = ERROR_INVALID_HANDLE;
        return -1;
    }
    return static_cast<int>(fd);
}

// Takes a descriptor that FdOf has already accepted, since there is no bounds check here.
std::int64_t PositionOf(int fd) {
    std::lock_guard lock(handlesMutex);
    return ownedFds[static_cast<size_t>(fd)].position;
}

void SetPositionOf(int fd, std::int64_t position) {
    std::lock_guard lock(handlesMutex);
    ownedFds[static_cast<size_t>(fd)].position = position;
}

// Frees the slot before the descriptor is closed, so the number is no longer ours by the time the
// system can give it out again.
void Disown(int fd) {
    std::lock_guard lock(handlesMutex);
    ownedFds[static_cast<size_t>(fd)].owned = false;
}

// Opens `path` from the anchor; -errno on failure.
int ResolveOpen(const Anchor& anchor, const char* path, std::uint64_t flags, mode_t mode = 0) {
    // openat2 requires unused fields to be zero and mode to be 0 unless O_CREAT is given, hence
    // the value initialisation and the conditional mode.
    open_how how{};
    // O_CLOEXEC keeps these descriptors from passing to programs started with exec.
    how.flags = flags | O_CLOEXEC;
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = anchor.resolve;
    // At most 16 attempts. EINTR is retried for every anchor, EAGAIN only for a confined one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const long fd = ::syscall(SYS_openat2, anchor.dirFd, path, &how, sizeof how);
        if (fd >= 0)
            return static_cast<int>(fd);
        // EAGAIN: a rename raced with a confined lookup; the kernel asks us to try again.
        if (errno != EINTR && !(errno == EAGAIN && anchor.resolve != 0))
            return -errno;
    }
    // Reached only after 16 interrupted or raced attempts; FromErrno turns this into
    // ERROR_SHARING_VIOLATION.
    return -EAGAIN;
}

// Windows tells a missing file (2) from a missing directory on the way to it (3).
DWORD MissingCode(const Anchor& anchor, const QByteArray& path) {
    // "dir/file" looks at "dir", "file" at ".", and "/file" at "/". If that directory opens, only
    // the file is missing.
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray parent = slash < 0 ? QByteArray(".") : path.left(slash);
    if (slash == 0)
        parent = "/";
    const Fd dir(ResolveOpen(anchor, parent.constData(), O_PATH | O_DIRECTORY));
    return dir.get() >= 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Client names use both separators; the file system knows only "/". Empty is the anchor itself.
bool NormalisedName(const QByteArray& name, QByteArray& out) {
    // An embedded NUL would silently cut the name short in the C-string calls.
    if (name.contains('\0')) {
        lastError = ERROR_INVALID_NAME;
        return false;
    }
    out = name;
    out.replace('\\', '/');
    // Empty names the anchor directory, which the open paths then refuse because it is not a
    // regular file.
    if (out.isEmpty())
        out = ".";
    return true;
}

bool HasWildcard(QByteArrayView name) {
    return name.contains('*') || name.contains('?');
}

// Read-only means no write bit for the owner, the group or others, like the Windows read-only
// attribute.
bool IsReadOnly(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

// What an open may have: anything CreateFileA allows, or only files that everybody may read.
enum class Readers { Any, Everybody };

// Whether the file may be opened at all: a regular file, not read-only when written, and one
// that everybody may read when only such are asked for.
bool MayOpen(const struct stat& st, bool writes, Readers readers) {
    // Checked both before and after the open. Readers::Everybody also requires the others-read
    // bit.
    return S_ISREG(st.st_mode) && !(writes && IsReadOnly(st)) &&
           (readers == Readers::Any || (st.st_mode & S_IROTH) != 0);
}

// Takes the whole-file lock that stands for the share mode; false when another open holds a
// conflicting one.
bool TakeShareLock(int fd, bool writes, DWORD shareMode) {
    // A writer takes an exclusive lock, whatever its share mode, so it conflicts with every other
    // locked open. A reader that does not share writing takes a shared lock, which conflicts only
    // with writers. A reader that shares writing takes no lock at all.
    short type;
    if (writes)
        type = F_WRLCK;
    else if (!(shareMode & FILE_SHARE_WRITE))
        type = F_RDLCK;
    else
        return true;
    // Zero start and length cover the whole file, including anything appended later. F_OFD locks
    // belong to the open file description, so two opens in the same process conflict with each
    // other.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR)
            continue;
        // EAGAIN or EACCES means another open holds a conflicting lock.
        lastError =
            (errno == EAGAIN || errno == EACCES) ? ERROR_SHARING_VIOLATION : FromErrno(errno);
        return false;
    }
    return true;
}

// Opens or creates a regular file from the anchor following CreateFileA dispositions, and returns
// an adopted handle or INVALID_HANDLE_VALUE with lastError set.
HANDLE OpenFile(const Anchor& anchor, const QByteArray& name, DWORD access, DWORD shareMode,
                DWORD disposition, DWORD flags, Readers readers = Readers::Any) {
    QByteArray path;
    if (!NormalisedName(name, path))
        return INVALID_HANDLE_VALUE;
    if (HasWildcard(path)) {
        lastError = ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    // Dispositions outside CREATE_NEW..TRUNCATE_EXISTING are refused, and so is TRUNCATE_EXISTING
    // without write access.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    // Example: OPEN_ALWAYS with GENERIC_READ gives truncates false, writes false and creates true,
    // so the file is opened read-only with O_CREAT.
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    const bool writes = (access & GENERIC_WRITE) || truncates;
    const bool creates = disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;

    // Look before opening: opening a device or a fifo can block or act on hardware, and root
    // would get write access to a read-only file.
    bool existed = false;
    {
        // O_PATH resolves the name without opening the file's contents, so the fstat below can
        // judge the file first.
        const Fd probe(ResolveOpen(anchor, path.constData(), O_PATH));
        if (probe.get() >= 0) {
            struct stat st {};
            if (::fstat(probe.get(), &st) != 0)
                return FailOpen(errno);
            if (!MayOpen(st, writes, readers)) {
                lastError = ERROR_ACCESS_DENIED;
                return INVALID_HANDLE_VALUE;
            }
            if (disposition == CREATE_NEW) {
                lastError = ERROR_FILE_EXISTS;
                return INVALID_HANDLE_VALUE;
            }
            existed = true;
        } else if (probe.get() != -ENOENT) {
            // Other lookup errors fail the call, such as ELOOP or EXDEV for a path that would
            // leave the root.
            return FailOpen(-probe.get());
        } else if (!creates) {
            lastError = MissingCode(anchor, path);
            return INVALID_HANDLE_VALUE;
        }
    }

    // O_NONBLOCK keeps the open from hanging on a fifo that appeared after the look, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    std::uint64_t openFlags = O_NOCTTY | O_NONBLOCK;
    if (writes)
        openFlags |= (access & GENERIC_READ) ? O_RDWR : O_WRONLY;
    else
        openFlags |= O_RDONLY;
    if (creates)
        openFlags |= O_CREAT;
    if (disposition == CREATE_NEW)
        openFlags |= O_EXCL;
    // Mode 0644 applies only to a file this call creates, and the umask still narrows it.
    const int opened = ResolveOpen(anchor, path.constData(), openFlags, 0644);
    if (opened < 0) {
        // ENOENT at this point (a missing directory under OPEN_ALWAYS, or a file removed since the
        // look) is split into file or path not found.
        lastError = opened == -ENOENT ? MissingCode(anchor, path) : FromErrno(-opened);
        return INVALID_HANDLE_VALUE;
    }
    Fd fd(opened);

    // The file may have changed between the look and the open.
    struct stat st {};
    // On every early return from here on, fd closes the descriptor.
    if (::fstat(fd.get(), &st) != 0)
        return FailOpen(errno);
    if (!MayOpen(st, writes, readers)) {
        lastError = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    if (!TakeShareLock(fd.get(), writes, shareMode))
        return INVALID_HANDLE_VALUE;
    // Truncate only once the lock is ours, so a refused open destroys nothing.
    if (truncates && st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0)
        return FailOpen(errno);
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN)
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // On success over an existing file, CREATE_ALWAYS and OPEN_ALWAYS leave ERROR_ALREADY_EXISTS,
    // as Win32 does. existed comes from the look, so a file created between the look and the open
    // reports ERROR_SUCCESS.
    lastError = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                    ? ERROR_ALREADY_EXISTS
                    : ERROR_SUCCESS;
    return Adopt(fd.release());
}

// Splits a normalised path into the directory to open and the last component.
void SplitLast(const QByteArray& path, QByteArray& parent, QByteArray& last) {
    // "a/b/c" gives "a/b" and "c"; "c" gives "." and "c"; "/c" gives "/" and "c"; "a/" gives "a"
    // and "".
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        parent = ".";
        last = path;
    } else {
        parent = slash == 0 ? QByteArray("/") : path.left(slash);
        last = path.mid(slash + 1);
    }
}

// Deletes a writable regular file or a symbolic link, refusing a file that an open handle from
// this code holds locked.
bool DeleteFile(const Anchor& anchor, const QByteArray& name) {
    QByteArray path;
    if (!NormalisedName(name, path))
        return false;
    QByteArray parent, last;
    SplitLast(path, parent, last);
    // A name that ends in a separator, or names "." or "..", is a directory.
    if (last.isEmpty() || last == "." || last == "..") {
        lastError = ERROR_ACCESS_DENIED;
        return false;
    }
    // Only the directory goes through the anchor's rules; the last component is then used relative
    // to dir by the *at calls.
    const Fd dir(ResolveOpen(anchor, parent.constData(), O_PATH | O_DIRECTORY));
    if (dir.get() < 0) {
        const int e = -dir.get();
        lastError = (e == ENOENT || e == ENOTDIR) ? ERROR_PATH_NOT_FOUND : FromErrno(e);
        return false;
    }
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW judges the link itself, and a link is then removed without the checks
    // below.
    if (::fstatat(dir.get(), last.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FailErrno(errno);
    if (!S_ISLNK(st.st_mode)) {
        if (!S_ISREG(st.st_mode) || IsReadOnly(st)) {
            lastError = ERROR_ACCESS_DENIED;
            return false;
        }
        // Any share lock on the file means a handle holds it open.
        const Fd file(::openat(dir.get(), last.constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() >= 0) {
            struct stat now {};
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            // Replaced between the look and the open: somebody is busy with it.
            if (::fstat(file.get(), &now) == 0 &&
                (now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
                lastError = ERROR_SHARING_VIOLATION;
                return false;
            }
            // Asking about a write lock reports any read or write lock held through another open
            // file description.
            if (::fcntl(file.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
                lastError = ERROR_SHARING_VIOLATION;
                return false;
            }
        }
    }
    // Flag 0 removes only non-directories.
    if (::unlinkat(dir.get(), last.constData(), 0) != 0)
        return FailErrno(errno);
    lastError = ERROR_SUCCESS;
    return true;
}

// Follows links within the anchor's rules, so a link to a regular file counts as one.
bool IsPlainFile(const Anchor& anchor, const char* path) {
    const Fd fd(ResolveOpen(anchor, path, O_PATH));
    struct stat st {};
    return fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// Counts regular files matching a literal name or a wildcard in the last component, up to `limit`,
// with ERROR_FILE_NOT_FOUND when none match.
int CountPlainFiles(const Anchor& anchor, const QByteArray& pattern, int limit) {
    QByteArray path;
    if (!NormalisedName(pattern, path))
        return 0;
    // An empty pattern becomes parent "." and last "", which counts every plain file in the anchor
    // directory.
    if (pattern.isEmpty())
        path.clear();
    QByteArray parent, last;
    SplitLast(path, parent, last);
    // Wildcards are allowed only in the last component.
    if (HasWildcard(parent)) {
        lastError = ERROR_INVALID_NAME;
        return 0;
    }
    // A literal name needs no listing, however large the directory.
    if (!last.isEmpty() && !HasWildcard(last)) {
        // A literal name starting with a dot is reported missing without a look.
        if (last.startsWith('.')) {
            lastError = ERROR_FILE_NOT_FOUND;
            return 0;
        }
        if (IsPlainFile(anchor, path.constData())) {
            lastError = ERROR_SUCCESS;
            return 1;
        }
        // The probe tells why the name is not a plain file: when it exists but is something else
        // (e == 0), MissingCode finds the parent and reports file not found.
        const Fd probe(ResolveOpen(anchor, path.constData(), O_PATH));
        const int e = probe.get() < 0 ? -probe.get() : 0;
        lastError = (e == 0 || e == ENOENT) ? MissingCode(anchor, path) : FromErrno(e);
        return 0;
    }

    // O_RDONLY rather than O_PATH, because the directory's entries have to be read.
    const Fd dir(ResolveOpen(anchor, parent.constData(), O_RDONLY | O_DIRECTORY));
    if (dir.get() < 0) {
        const int e = -dir.get();
        lastError = (e == ENOENT || e == ENOTDIR) ? ERROR_PATH_NOT_FOUND : FromErrno(e);
        return 0;
    }
    // The folder is read once and then again only when it changes: a flood of wildcard names
    // that match nothing costs a look at the folder's times and a pass over names kept in memory.
    const std::shared_ptr<const FolderListing> listing = ListFolder(dir.get());
    if (!listing) {
        // Reports whatever errno ListFolder left behind.
        FailErrno(errno);
        return 0;
    }
    const NamePattern matcher(last);
    int count = 0;
    for (const FolderListing::Entry& entry : listing->Entries()) {
        // With limit 1 the loop stops at the first match, so the caller learns only whether any
        // name matches.
        if (count >= limit)
            break;
        // The cheap MayMatch on the entry's stored length and bytes runs before the full Matches.
        if (!last.isEmpty() &&
            !(matcher.MayMatch(entry.length, entry.bytes) && matcher.Matches(listing->Name(entry))))
            continue;
        const QByteArray entryName = listing->Name(entry).toByteArray();
        unsigned char type = entry.type;
        // Some file systems leave d_type unknown; an lstat-style fstatat fills it in, and an entry
        // that vanished meanwhile is skipped.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir.get(), entryName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        // A link counts when it leads to a regular file without leaving the root.
        if (type == DT_REG ||
            (type == DT_LNK && IsPlainFile(anchor, (parent + '/' + entryName).constData())))
            ++count;
    }
    lastError = count > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    return count;
}

// Runs `body` with the root opened as the anchor; a root that cannot be opened fails the call.
template <typename Body>
auto WithRoot(const QByteArray& root, Body body, decltype(body(Anchor{})) failed) {
    if (root.contains('\0')) {
        lastError = ERROR_INVALID_NAME;
        return failed;
    }
    const Fd rootFd(::open(root.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.get() < 0) {
        lastError = (errno == ENOENT || errno == ENOTDIR) ? ERROR_PATH_NOT_FOUND : FromErrno(errno);
        return failed;
    }
    return body(Anchor{rootFd.get(), RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS});
}

} // namespace

// Security attributes and the template are ignored. A null or empty path gives
// ERROR_PATH_NOT_FOUND.
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void* /*security*/,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE /*templ*/) {
    if (!path || !*path) {
        lastError = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    return OpenFile(Anchor{}, QByteArray(path), access, shareMode, disposition, flagsAndAttributes);
}

HANDLE CreateFileBeneath(const QByteArray& root, const QByteArray& relative, DWORD access,
                         DWORD shareMode, DWORD disposition, DWORD flagsAndAttributes) {
    return WithRoot(
        root,
        [&](const Anchor& anchor) {
            return OpenFile(anchor, relative, access, shareMode, disposition, flagsAndAttributes);
        },
        INVALID_HANDLE_VALUE);
}

// Opens only an existing file for reading, and only one that others may read.
HANDLE OpenPublicFileBeneath(const QByteArray& root, const QByteArray& relative, DWORD shareMode,
                             DWORD flagsAndAttributes) {
    return WithRoot(
        root,
        [&](const Anchor& anchor) {
            return OpenFile(anchor, relative, GENERIC_READ, shareMode, OPEN_EXISTING,
                            flagsAndAttributes, Readers::Everybody);
        },
        INVALID_HANDLE_VALUE);
}

// Calls pread until toRead bytes are read or the end of the file is reached. A short read at the
// end still succeeds, with *read below toRead, and *read is 0 at the end itself.
bool ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped) {
    if (read)
        *read = 0;
    // Set beforehand because FdOf records only the Win32 code when it refuses a handle.
    lastErrno = EBADF;
    const int fd = FdOf(file);
    if (fd < 0)
        return false;
    if (overlapped || (!buffer && toRead)) {
        lastError = ERROR_INVALID_PARAMETER;
        lastErrno = EINVAL;
        return false;
    }
    // The position is read once and stored back once, advanced by the bytes actually read.
    const std::int64_t at = PositionOf(fd);
    const std::int64_t failFrom = readFailureFrom.load();
    DWORD done = 0;
    while (done < toRead) {
        ssize_t n = -1;
        // Example: with the hook at 100 and the position at 100, nothing is read, the call fails
        // with the hook's error, and the position stays 100.
        if (failFrom >= 0 && at + done >= failFrom) {
            errno = readFailureError.load();
        } else {
            n = ::pread(fd, static_cast<char*>(buffer) + done, toRead - done, off_t(at + done));
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetPositionOf(fd, at + done);
            if (read)
                *read = done;
            // EBADF here means the handle was not opened for reading; it becomes
            // ERROR_ACCESS_DENIED.
            return FailErrno(errno == EBADF ? EACCES : errno); // not opened for reading
        }
        if (n == 0)
            break;
        done += static_cast<DWORD>(n);
    }
    SetPositionOf(fd, at + done);
    if (read)
        *read = done;
    lastError = ERROR_SUCCESS;
    lastErrno = 0;
    return true;
}

// Calls pwrite until all bytes are stored, and on failure reports in *written, and in the
// position, how many were stored.
bool WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped) {
    if (written)
        *written = 0;
    lastErrno = EBADF;
    const int fd = FdOf(file);
    if (fd < 0)
        return false;
    if (overlapped || (!buffer && toWrite)) {
        lastError = ERROR_INVALID_PARAMETER;
        lastErrno = EINVAL;
        return false;
    }
    const std::int64_t at = PositionOf(fd);
    const std::int64_t limit = writeLimit.load();
    DWORD done = 0;
    while (done < toWrite) {
        size_t chunk = toWrite - done;
        // Example: limit 1000, position 990, 20 bytes. The first pass writes 10, the next gets a
        // chunk of 0 and fails with writeLimitError, leaving *written at 10 and the position at
        // 1000.
        if (limit >= 0 && at + done + std::int64_t(chunk) > limit) {
            chunk = at + done < limit ? size_t(limit - (at + done)) : 0;
        }
        ssize_t n = -1;
        if (chunk == 0) {
            errno = writeLimitError.load();
        } else {
            n = ::pwrite(fd, static_cast<const char*>(buffer) + done, chunk, off_t(at + done));
        }
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            // A write that stores nothing and names no error would otherwise repeat for ever.
            const int e = n == 0 ? EIO : errno == EBADF ? EACCES : errno; // EBADF: not for writing
            SetPositionOf(fd, at + done);
            if (written)
                *written = done;
            return FailErrno(e);
        }
        done += static_cast<DWORD>(n);
    }
    SetPositionOf(fd, at + done);
    if (written)
        *written = done;
    lastError = ERROR_SUCCESS;
    lastErrno = 0;
    return true;
}

// The error is stored before the limit, so a writer that sees the new limit also sees its error.
void SetWriteLimitForTests(std::int64_t limit, int error) {
    writeLimitError = error;
    writeLimit = limit;
}

// The error is stored before the offset, for the same reason as the write limit.
void SetReadFailureForTests(std::int64_t from, int error) {
    readFailureError = error;
    readFailureFrom = from;
}

// Only moves the stored position, with no system call, and a position past the end is allowed. The
// low half is returned, and GetLastError tells a real INVALID_SET_FILE_POINTER apart from a low
// half with that value.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    const int fd = FdOf(file);
    if (fd < 0)
        return INVALID_SET_FILE_POINTER;
    // With distanceHigh the move is the 64-bit high:low (high 1, low 0 gives 4294967296); without
    // it the 32-bit distance is sign-extended.
    const std::int64_t move =
        distanceHigh
            ? static_cast<std::int64_t>(
                  (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                  static_cast<std::uint32_t>(distance))
            : static_cast<std::int64_t>(distance);
    std::int64_t base = 0;
    if (method == FILE_CURRENT) {
        base = PositionOf(fd);
    } else if (method == FILE_END) {
        struct stat st {};
        // A failed fstat gives base -1, which the check below reports through errno.
        base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    } else if (method != FILE_BEGIN) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        FailErrno(errno);
        return INVALID_SET_FILE_POINTER;
    }
    // Only positive moves can overflow, since base is never negative here.
    if ((move > 0 && base > INT64_MAX - move)) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    const std::int64_t target = base + move;
    if (target < 0) {
        lastError = ERROR_NEGATIVE_SEEK;
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high half to return into, the target has to fit in 32 bits.
    if (!distanceHigh && target > 0xFFFFFFFFLL) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    SetPositionOf(fd, target);
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
    lastError = ERROR_SUCCESS;
    return static_cast<DWORD>(target & 0xFFFFFFFF);
}

// A refused handle returns INVALID_FILE_SIZE with ERROR_INVALID_HANDLE. Without `high`, a size of
// 4 GiB or more loses its high half.
DWORD GetFileSize(HANDLE file, DWORD* high) {
    const int fd = FdOf(file);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            FailErrno(errno);
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (high)
        *high = static_cast<DWORD>(size >> 32);
    lastError = ERROR_SUCCESS;
    return static_cast<DWORD>(size & 0xFFFFFFFF);
}

// Cuts or extends the file to the stored position and leaves the position unchanged.
bool SetEndOfFile(HANDLE file) {
    const int fd = FdOf(file);
    if (fd < 0) {
        return false;
    }
    const off_t here = off_t(PositionOf(fd));
    while (::ftruncate(fd, here) != 0) {
        if (errno != EINTR) {
            return FailErrno(errno);
        }
    }
    lastError = ERROR_SUCCESS;
    return true;
}

// The slot is freed before close, so once the number is reused by another open it is never taken
// for ours.
bool CloseHandle(HANDLE handle) {
    const int fd = FdOf(handle);
    if (fd < 0)
        return false;
    Disown(fd);
    // Linux releases the descriptor even when close reports an error, so never retry it.
    if (::close(fd) != 0 && errno != EINTR)
        return FailErrno(errno);
    // The test hook fails a close that has already released the descriptor.
    if (const int e = closeFailureError.load())
        return FailErrno(e);
    lastError = ERROR_SUCCESS;
    lastErrno = 0;
    return true;
}

void SetCloseFailureForTests(int error) {
    closeFailureError = error;
}

// By default SIGXFSZ ends the process when a write passes the file size limit. Ignored, the write
// fails with EFBIG instead, which maps to ERROR_FILE_TOO_LARGE.
void IgnoreFileSizeSignal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

bool DeleteFileA(const char* path) {
    if (!path || !*path) {
        lastError = ERROR_PATH_NOT_FOUND;
        return false;
    }
    return DeleteFile(Anchor{}, QByteArray(path));
}

bool DeleteFileBeneath(const QByteArray& root, const QByteArray& relative) {
    return WithRoot(
        root, [&](const Anchor& anchor) { return DeleteFile(anchor, relative); }, false);
}

int CountPlainFilesBeneath(const QByteArray& root, const QByteArray& relativePattern, int limit) {
    return WithRoot(
        root, [&](const Anchor& anchor) { return CountPlainFiles(anchor, relativePattern, limit); },
        0);
}

// Per thread: the code left by the last call on this thread.
DWORD GetLastError() {
    return lastError;
}

int LastErrno() {
    return lastErrno;
}

QString ErrnoText(int error) {
    // 0 is shown as EIO, so a failure never reads as success.
    return QString::fromLocal8Bit(std::strerror(error ? error : EIO));
}

void SetLastError(DWORD code) {
    lastError = code;
}

QString ErrorMessageText(DWORD code) {
    // Built once, on first use; a code not listed gives "Unknown error N.".
    static const QHash<DWORD, QString> texts = {
        {ERROR_SUCCESS, QStringLiteral("The operation completed successfully.")},
        {ERROR_FILE_NOT_FOUND, QStringLiteral("The system cannot find the file specified.")},
        {ERROR_PATH_NOT_FOUND, QStringLiteral("The system cannot find the path specified.")},
        {ERROR_TOO_MANY_OPEN_FILES, QStringLiteral("The system cannot open the file.")},
        {ERROR_ACCESS_DENIED, QStringLiteral("Access is denied.")},
        {ERROR_INVALID_HANDLE, QStringLiteral("The handle is invalid.")},
        {ERROR_NOT_ENOUGH_MEMORY,
         QStringLiteral("Not enough memory resources are available to process this command.")},
        {ERROR_WRITE_PROTECT, QStringLiteral("The media is write protected.")},
        {ERROR_GEN_FAILURE, QStringLiteral("A device attached to the system is not functioning.")},
        {ERROR_SHARING_VIOLATION, QStringLiteral("The process cannot access the file because it "
                                                 "is being used by another process.")},
        {ERROR_NOT_SUPPORTED, QStringLiteral("The request is not supported.")},
        {ERROR_FILE_EXISTS, QStringLiteral("The file exists.")},
        {ERROR_INVALID_PARAMETER, QStringLiteral("The parameter is incorrect.")},
        {ERROR_DISK_FULL, QStringLiteral("There is not enough space on the disk.")},
        {ERROR_INVALID_NAME,
         QStringLiteral("The filename, directory name, or volume label syntax is incorrect.")},
        {ERROR_NEGATIVE_SEEK, QStringLiteral("An attempt was made to move the file pointer before "
                                             "the beginning of the file.")},
        {ERROR_BUSY, QStringLiteral("The requested resource is in use.")},
        {ERROR_ALREADY_EXISTS,
         QStringLiteral("Cannot create a file when that file already exists.")},
        {ERROR_FILENAME_EXCED_RANGE, QStringLiteral("The filename or extension is too long.")},
        {ERROR_FILE_TOO_LARGE,
         QStringLiteral("The file size exceeds the limit allowed and cannot be saved.")},
        {ERROR_IO_DEVICE, QStringLiteral("The request could not be performed because of an I/O "
                                         "device error.")},
        {ERROR_CANT_RESOLVE_FILENAME,
         QStringLiteral("The name of the file cannot be resolved by the system.")},
    };
    const auto it = texts.constFind(code);
    return it != texts.constEnd() ? *it : QStringLiteral("Unknown error %1.").arg(code);
}

} // namespace platform
