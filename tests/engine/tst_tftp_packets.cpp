// Packets as the server reads them, on bytes alone.
#include "engine/tftp_packets.h"

#include <QtTest>

class TestTftpPackets : public QObject {
    Q_OBJECT
private slots:
    // A client's ERROR: its code and its text up to the first zero byte, whatever follows.
    void errorsAreRead_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("text");
        // Every row gives the length explicitly because the QByteArray constructor would otherwise
        // stop at the first zero byte; here 26 = 2 opcode + 2 code + 21 text + 1 zero.
        QTest::newRow("code and text") << QByteArray("\0\5\0\4User aborted download\0", 26) << true
                                       << 4 << QByteArray("User aborted download");
        // The code is read big-endian, so the bytes 1 and 2 give 1*256 + 2 = 258.
        QTest::newRow("high byte of the code")
            << QByteArray("\0\5\1\2x\0", 6) << true << 258 << QByteArray("x");
        QTest::newRow("no text") << QByteArray("\0\5\0\0\0", 5) << true << 0 << QByteArray();
        // With no zero byte, the text runs to the end of the datagram.
        QTest::newRow("no zero byte")
            << QByteArray("\0\5\0\3full", 8) << true << 3 << QByteArray("full");
        QTest::newRow("bytes after the zero")
            << QByteArray("\0\5\0\1a\0b\0", 8) << true << 1 << QByteArray("a");
        // Only the second byte is expected to carry opcode 5; the first one is ignored.
        QTest::newRow("any first byte")
            << QByteArray("\xff\5\0\2t\0", 6) << true << 2 << QByteArray("t");
        // Three bytes cannot hold the two-byte code, so the result is invalid.
        QTest::newRow("three bytes") << QByteArray("\0\5\0", 3) << false << 0 << QByteArray();
        QTest::newRow("an ACK") << QByteArray("\0\4\0\1", 4) << false << 0 << QByteArray();
    }
    void errorsAreRead() {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, valid);
        QFETCH(int, code);
        QFETCH(QByteArray, text);
        const TftpPackets::Error e = TftpPackets::ParseError(datagram);
        QCOMPARE(e.valid, valid);
        // The code is cast to int so that both sides of QCOMPARE have the same type.
        QCOMPARE(int(e.code), code);
        QCOMPARE(e.text, text);
    }
};

QTEST_GUILESS_MAIN(TestTftpPackets)
#include "tst_tftp_packets.moc"
