/*
 * Compiles a glob pattern once and then tests entry names against it. The constructor splits the
 * pattern at each '*', counts the bytes every match must hold and gathers its literal bytes for
 * the cheap ByteSet test. Matches checks the length, anchors the first piece at the start and the
 * last at the end, then places each middle piece leftmost after the previous one. Piece searches
 * with memmem when it has no '?' and with a shift-and bit search when it has one.
 */
#include "platform/name_pattern.h"

#include <QList>

#include <climits>
#include <cstring>

namespace platform {

ByteSet ByteSet::Of(QByteArrayView bytes) {
    ByteSet set;
    for (const char c : bytes) {
        set.Add(quint8(c));
    }
    return set;
}

NamePattern::NamePattern(QByteArrayView pattern) {
    QList<QByteArray> parts;
    // Starting with an empty part means a leading star gives an empty first piece: "*.txt" splits
    // into "" and ".txt".
    parts.append(QByteArray());
    for (const char c : pattern) {
        if (c == '*') {
            parts.append(QByteArray());
            continue;
        }
        parts.last() += c;
        // fixed_ counts '?' as well, since each one takes exactly one byte.
        ++fixed_;
        if (c != '?') {
            literals_.Add(quint8(c));
        }
    }
    hasStar_ = parts.size() > 1;
    // A pattern needing more bytes than any entry name has never matches, and its pieces need
    // no search tables.
    tooLong_ = fixed_ > NAME_MAX;
    if (tooLong_) {
        return;
    }
    first_ = parts.first();
    // Without a star the single part is first_, and last_ stays empty, so its anchored check
    // always passes.
    last_ = hasStar_ ? parts.last() : QByteArray();
    for (qsizetype k = 1; k + 1 < parts.size(); ++k) {
        // Adjacent stars ("a**b") leave empty middles, which need no search.
        if (!parts[k].isEmpty()) {
            middles_.push_back(Piece(parts[k]));
        }
    }
}

bool NamePattern::Matches(QByteArrayView name) const {
    if (tooLong_ || name.size() < fixed_ || (!hasStar_ && name.size() != fixed_)) {
        return false;
    }
    // Both anchors lie inside the name and cannot overlap, because name.size() >= fixed_, which
    // counts the bytes of first_ and last_.
    if (!At(first_, name, 0) || !At(last_, name, name.size() - last_.size())) {
        return false;
    }
    qsizetype from = first_.size();
    const qsizetype end = name.size() - last_.size();
    // Taking each piece's earliest end leaves the most room for the next piece. For "a*b?c*d" and
    // "axxbyczd", b?c matches at 3..5, so from becomes 6, still below end 7.
    for (const Piece& piece : middles_) {
        from = piece.FindEnd(name, from, end);
        if (from < 0) {
            return false;
        }
    }
    return true;
}

bool NamePattern::At(const QByteArray& piece, QByteArrayView name, qsizetype at) {
    for (qsizetype k = 0; k < piece.size(); ++k) {
        if (piece[k] != '?' && piece[k] != name[at + k]) {
            return false;
        }
    }
    return true;
}

NamePattern::Piece::Piece(const QByteArray& bytes) : bytes_(bytes) {
    if (!bytes.contains('?')) {
        return;
    }
    // One bit per piece position and 64 per word, so a 70-byte piece takes 2 words.
    words_ = (bytes.size() + 63) / 64;
    masks_.assign(size_t(256 * words_), 0);
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        const quint64 bit = quint64(1) << (k % 64);
        for (int c = 0; c < 256; ++c) {
            if (bytes[k] == '?' || quint8(bytes[k]) == c) {
                masks_[c * words_ + k / 64] |= bit;
            }
        }
    }
}

qsizetype NamePattern::Piece::FindEnd(QByteArrayView name, qsizetype from, qsizetype end) const {
    if (words_ == 0) {
        const void* at =
            ::memmem(name.data() + from, size_t(end - from), bytes_.constData(), bytes_.size());
        return at ? static_cast<const char*>(at) - name.data() + bytes_.size() : -1;
    }
    std::vector<quint64> state(words_, 0);
    const qsizetype top = bytes_.size() - 1;
    for (qsizetype n = from; n < end; ++n) {
        const quint64* mask = &masks_[quint8(name[n]) * words_];
        // Shifting in a 1 starts a new match attempt at every byte, and carry moves each word's
        // top bit into the next word.
        quint64 carry = 1;
        for (qsizetype w = 0; w < words_; ++w) {
            const quint64 next = state[w] >> 63;
            state[w] = ((state[w] << 1) | carry) & mask[w];
            carry = next;
        }
        // Bit k set means piece[0..k] matches the bytes that end at n.
        if (state[top / 64] & (quint64(1) << (top % 64))) {
            return n + 1;
        }
    }
    return -1;
}

} // namespace platform
