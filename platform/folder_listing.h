#pragma once

#include "platform/name_pattern.h"

#include <QByteArray>
#include <QByteArrayView>

#include <ctime>
#include <memory>
#include <vector>

namespace platform {

// The entries of one folder that a directory search looks at: every name that does not start
// with "." (hidden), with its type as the directory gave it (DT_REG, DT_LNK, DT_UNKNOWN, ...) and
// what it takes to pass it over cheaply.
class FolderListing {
public:
    struct Entry {
        quint32 offset = 0;
        quint16 length = 0;
        quint8 type = 0;
        ByteSet bytes;
    };

    QByteArrayView Name(const Entry& entry) const {
        return QByteArrayView(names_.constData() + entry.offset, entry.length);
    }
    const std::vector<Entry>& Entries() const { return entries_; }
    void Add(QByteArrayView name, quint8 type);
    // What keeping it costs, roughly, in bytes.
    qsizetype Size() const { return names_.size() + qsizetype(entries_.size() * sizeof(Entry)); }

private:
    QByteArray names_;
    std::vector<Entry> entries_;
};

// The listing of the folder open at `dirFd` (readable). A folder searched before is read again
// only when it has changed since (its change or modification time, or it is another folder);
// the listings of the last few folders are kept, within a bound on their memory. nullptr when
// the folder cannot be read, with errno set.
std::shared_ptr<const FolderListing> ListFolder(int dirFd);

// Whether a listing read at `listedAt` (the coarse real-time clock, which file times come from,
// read before the folder's times) can be kept for a folder whose change and modification times
// are `ctime` and `mtime`: only when every change that comes after the reading is bound to give
// the folder another time. A change within the same tick of the file system's clock would not;
// a time of whole seconds (or of whole 10 ms, ...) says the file system keeps no finer ones, and
// then it takes that long (two seconds for whole seconds, as some keep every other one).
bool ListingSettled(const timespec& ctime, const timespec& mtime, const timespec& listedAt);

// Tests only: how many times a folder has been read since the start.
int FolderReadsForTests();
// Tests only: forgets every kept listing.
void ForgetFolderListings();

} // namespace platform
