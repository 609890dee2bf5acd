#pragma once

#include <QList>
#include <QString>

// One permitted range of client addresses, held as two ordering keys (see IP_Functions). A new
// range has both keys 0. The setters check nothing, so the start may lie above the end; such a
// range accepts no address.
class IPRange {
public:
    // The keys as dotted text. Keys set from texts that pass IsValidIP always convert; a key
    // from unchecked text of 2^31 * 10^9 or more throws std::overflow_error, and so does Key().
    QString StartIP() const;
    QString EndIP() const;
    void SetStartIP(const QString& IP);
    void SetEndIP(const QString& IP);

    // "R:" + StartIP + ":" + EndIP; equal addresses spelled differently give the same key.
    QString Key() const;
    // True when the address's key lies between the start and end keys, both included.
    bool Acceptable(const QString& IP) const;

private:
    double startKey_ = 0;
    double endKey_ = 0;
};

// The permitted ranges, keyed by IPRange::Key() in insertion order; a key is held once only.
class IPRangeList {
public:
    // False, and nothing added, when a member with an equal key is already there.
    bool Add(const IPRange& range);
    int Count() const { return int(members_.size()); }
    // Members in insertion order, from 0.
    const IPRange& Item(int index) const { return members_.at(index).range; }
    bool Contains(const QString& key) const;
    // False when no member has that key.
    bool Remove(const QString& key);
    // Empties the list and forgets any unreadable slots: it then holds what its filler chose.
    void Clear() {
        members_.clear();
        unreadable_ = false;
    }

    // The store held ranges that could not be read: slots with text but no valid range. A list
    // that has no member as well admits no client, so that a mistyped range never admits all.
    void NoteUnreadableSlots() { unreadable_ = true; }
    bool HasUnreadableSlots() const { return unreadable_; }

private:
    struct Member {
        QString key;
        IPRange range;
    };
    QList<Member> members_;
    bool unreadable_ = false;
};

// The process's ranges, empty until first filled.
IPRangeList& IPRanges();

// True when the address is acceptable to one of the ranges, or when there are none and the store
// held no unreadable slot.
bool IPAllowed(const QString& IP);
