/*
 * Ranges are compared as numeric keys from IP_Functions and listed once per textual Key, with
 * linear lookups. IPAllowed checks an address against the process-wide list. The ends are kept
 * only as keys, so StartIP and Key return the canonical dotted form, not the typed text.
 */
#include "engine/ip_range.h"

#include "toolkit/ip_functions.h"

#include <algorithm>

namespace {
constexpr const char* kKeyPrefix = "R:";
} // namespace

QString IPRange::StartIP() const {
    return IP_Functions::NumberToIP(startKey_);
}

QString IPRange::EndIP() const {
    return IP_Functions::NumberToIP(endKey_);
}

void IPRange::SetStartIP(const QString& IP) {
    startKey_ = IP_Functions::IPToNumber(IP);
}

void IPRange::SetEndIP(const QString& IP) {
    endKey_ = IP_Functions::IPToNumber(IP);
}

QString IPRange::Key() const {
    return QLatin1String(kKeyPrefix) + StartIP() + QLatin1Char(':') + EndIP();
}

bool IPRange::Acceptable(const QString& IP) const {
    const double k = IP_Functions::IPToNumber(IP);
    return startKey_ <= k && k <= endKey_;
}

bool IPRangeList::Add(const IPRange& range) {
    const QString key = range.Key();
    if (Contains(key)) {
        return false;
    }
    members_.append(Member{key, range});
    return true;
}

bool IPRangeList::Contains(const QString& key) const {
    return std::any_of(members_.cbegin(), members_.cend(),
                       [&](const Member& m) { return m.key == key; });
}

bool IPRangeList::Remove(const QString& key) {
    // Add keeps keys unique, so this removes at most one member.
    return members_.removeIf([&](const Member& m) { return m.key == key; }) > 0;
}

IPRangeList& IPRanges() {
    static IPRangeList ranges;
    return ranges;
}

bool IPAllowed(const QString& IP) {
    const IPRangeList& ranges = IPRanges();
    if (ranges.Count() == 0) {
        // An empty list admits everyone unless the store held unreadable slots, so a mistyped
        // range never opens the server.
        return !ranges.HasUnreadableSlots();
    }
    for (int i = 0; i < ranges.Count(); ++i) {
        if (ranges.Item(i).Acceptable(IP)) {
            return true;
        }
    }
    return false;
}
