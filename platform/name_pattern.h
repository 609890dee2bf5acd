#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace platform {

// The bytes a name holds, as a set that tells cheaply that a name cannot match: ASCII bytes
// each have a bit of their own, the bytes above share them.
struct ByteSet {
    quint64 low = 0;
    quint64 high = 0;

    void Add(quint8 byte) {
        const int bit = byte & 127;
        (bit < 64 ? low : high) |= quint64(1) << (bit & 63);
    }
    bool Holds(const ByteSet& other) const {
        return (low & other.low) == other.low && (high & other.high) == other.high;
    }
    static ByteSet Of(QByteArrayView bytes);
};

// A file-name pattern of the directory search: "*" matches any run of bytes, "?" any one byte,
// every other byte only itself (case-sensitive); brackets and backslashes are plain bytes. Built
// once per search, so that a client's name costs one pass over itself and then time linear in
// each entry's length, however many "*" and "?" it holds: the pieces between stars match
// leftmost, found by a bit-parallel search, and the first and last pieces are anchored at the
// ends.
class NamePattern {
public:
    explicit NamePattern(QByteArrayView pattern);

    bool Matches(QByteArrayView name) const;
    // False when a name of `length` bytes holding `bytes` cannot match; true says nothing. It
    // costs a few instructions, so that most entries of a large folder are passed over cheaply.
    bool MayMatch(qsizetype length, const ByteSet& bytes) const {
        return length >= fixed_ && (hasStar_ || length == fixed_) && bytes.Holds(literals_);
    }

private:
    static bool At(const QByteArray& piece, QByteArrayView name, qsizetype at);

    // One piece between stars. Without "?" it is looked for as a plain substring (the C
    // library's search, which skips ahead); with one, by a mask of the positions each byte may
    // take (shift-and). Both take time linear in the name.
    class Piece {
    public:
        explicit Piece(const QByteArray& bytes);
        // The end of the piece's leftmost match within name[from, end), or -1.
        qsizetype FindEnd(QByteArrayView name, qsizetype from, qsizetype end) const;

    private:
        QByteArray bytes_;
        qsizetype words_ = 0;
        std::vector<quint64> masks_;
    };

    QByteArray first_;
    QByteArray last_;
    std::vector<Piece> middles_;
    // The bytes every match holds: the pattern's own, less "*" and "?".
    ByteSet literals_;
    qsizetype fixed_ = 0;
    bool hasStar_ = false;
    // No entry name is longer than this: a pattern needing more matches nothing.
    bool tooLong_ = false;
};

} // namespace platform
