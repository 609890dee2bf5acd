#include "platform/folder_listing.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A TFTP root rarely holds more than a few folders that clients search; a flood of wildcard
// names over many folders keeps these few, and what they cost stays bounded.
constexpr size_t kKeptFolders = 8;
constexpr qsizetype kKeptBytes = 16 * 1024 * 1024;

struct KeptListing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec ctime{};
    timespec mtime{};
    std::shared_ptr<const FolderListing> listing;
    quint64 lastUse = 0;
};

std::mutex keptMutex;
std::vector<KeptListing> kept;
quint64 useCounter = 0;
std::atomic<int> folderReads{0};

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The finest step the time can have been kept in, judged by its trailing decimal zeros.
qint64 StepNs(const timespec& t) {
    if (t.tv_nsec == 0) {
        return 2'000'000'000;
    }
    qint64 step = 1;
    for (long n = t.tv_nsec; n % 10 == 0; n /= 10) {
        step *= 10;
    }
    return step;
}

qint64 Ns(const timespec& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::shared_ptr<FolderListing> ReadFolder(int dirFd) {
    ++folderReads;
    if (::lseek(dirFd, 0, SEEK_SET) != 0) {
        return nullptr;
    }
    auto listing = std::make_shared<FolderListing>();
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
        const ssize_t n = ::getdents64(dirFd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return nullptr;
        }
        if (n == 0) {
            return listing;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] != '.') {
                listing->Add(QByteArrayView(entry->d_name), entry->d_type);
            }
        }
    }
}

} // namespace

void FolderListing::Add(QByteArrayView name, quint8 type) {
    Entry entry;
    entry.offset = quint32(names_.size());
    entry.length = quint16(name.size());
    entry.type = type;
    entry.bytes = ByteSet::Of(name);
    names_.append(name.data(), name.size());
    entries_.push_back(entry);
}

bool ListingSettled(const timespec& ctime, const timespec& mtime, const timespec& listedAt) {
    const qint64 at = Ns(listedAt);
    return Ns(ctime) + StepNs(ctime) <= at && Ns(mtime) + StepNs(mtime) <= at;
}

std::shared_ptr<const FolderListing> ListFolder(int dirFd) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) {
        return nullptr;
    }
    std::lock_guard lock(keptMutex);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->device == st.st_dev && it->inode == st.st_ino) {
            if (SameTime(it->ctime, st.st_ctim) && SameTime(it->mtime, st.st_mtim)) {
                it->lastUse = ++useCounter;
                return it->listing;
            }
            kept.erase(it);
            break;
        }
    }
    std::shared_ptr<const FolderListing> listing = ReadFolder(dirFd);
    // A listing that a change in the same tick could leave unchanged serves this search alone:
    // the next one reads the folder again, so a file created a moment ago is always found.
    if (!listing || listing->Size() > kKeptBytes || !ListingSettled(st.st_ctim, st.st_mtim, now)) {
        return listing;
    }
    qsizetype total = listing->Size();
    for (const KeptListing& k : kept) {
        total += k.listing->Size();
    }
    while (!kept.empty() && (kept.size() >= kKeptFolders || total > kKeptBytes)) {
        auto oldest = kept.begin();
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->lastUse < oldest->lastUse) {
                oldest = it;
            }
        }
        total -= oldest->listing->Size();
        kept.erase(oldest);
    }
    kept.push_back(
        KeptListing{st.st_dev, st.st_ino, st.st_ctim, st.st_mtim, listing, ++useCounter});
    return listing;
}

int FolderReadsForTests() {
    return folderReads;
}

void ForgetFolderListings() {
    std::lock_guard lock(keptMutex);
    kept.clear();
}

} // namespace platform
