/*
 * Reads and builds TFTP datagrams on raw bytes: a parse returns a struct whose default values mean
 * "not such a packet", and each builder puts the opcode in the second byte and a two-byte
 * big-endian number after it.
 */
#include "engine/tftp_packets.h"

namespace TftpPackets {

Request ParseRequest(const QByteArray& datagram) {
    Request r;
    if (datagram.size() < 4) {
        return r;
    }
    // Only byte 1 is read as the opcode, so a first byte other than zero still passes.
    const int opcode = quint8(datagram[1]);
    if (opcode != kOpRrq && opcode != kOpWrq) {
        return r;
    }
    // The name starts at byte 2: for bytes 00 02 'a' 00 'o', zero is 3 and the name is "a".
    const qsizetype zero = datagram.indexOf('\0', 2);
    // No terminated name, or nothing at all after it.
    if (zero < 0 || zero == datagram.size() - 1) {
        return r;
    }
    r.opcode = opcode;
    r.name = datagram.mid(2, zero - 2);
    return r;
}

Error ParseError(const QByteArray& datagram) {
    Error e;
    if (datagram.size() < kHeaderSize || quint8(datagram[1]) != kOpError) {
        return e;
    }
    e.valid = true;
    // Big-endian: bytes 01 02 give code 258.
    e.code = quint16(quint8(datagram[2]) * 256 + quint8(datagram[3]));
    const qsizetype zero = datagram.indexOf('\0', kHeaderSize);
    // With no zero byte, a length of -1 takes the rest of the datagram as the text.
    e.text = datagram.mid(kHeaderSize, zero < 0 ? -1 : zero - kHeaderSize);
    return e;
}

QByteArray BuildData(int block, const QByteArray& data) {
    QByteArray p;
    p.reserve(kHeaderSize + data.size());
    // Block 513 becomes the bytes 02 01.
    p.append('\0').append(char(kOpData)).append(char(block / 256)).append(char(block % 256));
    p.append(data);
    return p;
}

QByteArray BuildAck(quint8 high, quint8 low) {
    const char ack[4] = {0, char(kOpAck), char(high), char(low)};
    return QByteArray(ack, 4);
}

QByteArray BuildError(quint16 code, const QString& text) {
    QByteArray p;
    p.append('\0').append(char(kOpError)).append(char(code >> 8)).append(char(code & 0xFF));
    p.append(text.toLatin1()).append('\0');
    return p;
}

} // namespace TftpPackets
