// What a transfer does with its client's requests again, with its client's ERROR and with a newer
// request, judged by when each datagram arrived: the engine end to end over loopback, in virtual
// time, with arrival stamps set where a test needs a datagram read later than it came.
#include "engine/client_transfers.h"
#include "engine/tftp_packets.h"
#include "transfer_fixture.h"

#include <QNetworkDatagram>
#include <QtTest>

namespace {

constexpr int kFileSize = 700; // DATA 1 of 512 bytes, then DATA 2 of 188
const QString kReplaced =
    QStringLiteral("ERROR 0 TFTP Server Error: replaced by a newer request for this file");
const QString kSending = QStringLiteral("Sending f.bin to  (127.0.0.1)");
const QString kReceiving = QStringLiteral("Receiving f.bin from  (127.0.0.1)");

QByteArray content() {
    QByteArray b(kFileSize, Qt::Uninitialized);
    for (int i = 0; i < b.size(); ++i) {
        b[i] = char(i * 7);
    }
    return b;
}

QByteArray ackOf(int block) {
    return TftpPackets::BuildAck(quint8(block >> 8), quint8(block & 0xFF));
}

QByteArray errorPacket(quint16 code, const QByteArray& text) {
    return TftpPackets::BuildError(code, QString::fromLatin1(text));
}

// "DATA 1", "ACK 0", "ERROR 0 text"; " (new port)" when it came from another port than `port`
// (0: from any).
QString describe(const QNetworkDatagram& d, quint16 port) {
    const QByteArray p = d.data();
    QString text;
    switch (TftpPackets::Opcode(p)) {
    case TftpPackets::kOpData:
        text = QStringLiteral("DATA %1").arg(TftpPackets::BlockOf(p));
        break;
    case TftpPackets::kOpAck:
        text = QStringLiteral("ACK %1").arg(TftpPackets::BlockOf(p));
        break;
    case TftpPackets::kOpError: {
        const TftpPackets::Error e = TftpPackets::ParseError(p);
        text = QStringLiteral("ERROR %1 %2").arg(e.code).arg(QString::fromLatin1(e.text));
        break;
    }
    default:
        text = QStringLiteral("other");
    }
    return port == 0 || d.senderPort() == port ? text : text + QStringLiteral(" (new port)");
}

// Everything that comes to `socket` until the server falls silent.
QStringList received(QUdpSocket& socket, quint16 port) {
    QStringList out;
    TransferFixture::settle(60);
    while (socket.hasPendingDatagrams()) {
        out << describe(socket.receiveDatagram(), port);
        if (!socket.hasPendingDatagrams()) {
            TransferFixture::settle(60);
        }
    }
    return out;
}

} // namespace

class TestClientTransfer : public QObject {
    Q_OBJECT
private slots:
    // The client's request has been answered ("answered"), the client has answered us and the
    // transfer runs ("heard"), or the client's last packet ended the transfer ("ended"; an
    // upload then keeps its port for the final ACK). Then comes the input: a copy of the request
    // from the client's port, the request from another port of the same address, an ERROR from
    // the client or from a stranger. In "ended" the input waits on its socket while the
    // transfer ends, so it is read after the client's last packet; "before" and "after" say
    // whether it arrived before that packet or after it.
    void judgedByArrival_data() {
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("toClient");
        QTest::addColumn<QStringList>("toNewer");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("next");

        const QString sentTimeout = QStringLiteral("Timeout error sending f.bin to  (127.0.0.1), ");
        const QString receivedTimeout =
            QStringLiteral("Timeout error receiving f.bin from  (127.0.0.1), 0 bytes");
        const QString sent = QStringLiteral("Sent f.bin to  (127.0.0.1), 700 bytes");
        const QString got = QStringLiteral("Received f.bin from  (127.0.0.1), 700 bytes");
        const QString aborted = QStringLiteral(" : ERROR 4 from the client: User aborted download");
        const QStringList none;
        const QStringList sentFailed{"TransmitComplete f.bin 127.0.0.1 true"};
        const QStringList sentWell{"TransmitComplete f.bin 127.0.0.1 false"};
        const QStringList gotFailed{"ReceiveComplete f.bin 127.0.0.1 true"};
        const QStringList gotWell{"ReceiveComplete f.bin 127.0.0.1 false"};
        // kind, state, input, order -> to the client, to the newer port, lines, events, next
        const auto row = [](const char* name, bool read, const char* state, const char* input,
                            const char* order, const QStringList& toClient,
                            const QStringList& toNewer, const QStringList& lines,
                            const QStringList& events, const char* next) {
            QTest::newRow(name) << read << QString::fromLatin1(state) << QString::fromLatin1(input)
                                << QString::fromLatin1(order) << toClient << toNewer << lines
                                << events << QString::fromLatin1(next);
        };

        row("read answered, copy: the first block again", true, "answered", "copy", "after",
            {"DATA 1"}, none, {kSending}, none, "Answered");
        row("read heard, copy from before the ACK: nothing", true, "heard", "copy", "before", none,
            none, {kSending}, none, "Heard");
        row("read heard, copy from after the ACK: nothing while it runs", true, "heard", "copy",
            "after", none, none, {kSending}, none, "Heard");
        row("read ended, copy from before the final ACK: nothing", true, "ended", "copy", "before",
            none, none, {sent}, sentWell, "gone");
        row("read ended, request after the final ACK: a new read", true, "ended", "copy", "after",
            {"DATA 1 (new port)"}, none, {sent, kSending}, sentWell, "Answered");
        row("read answered, newer request: the client is told", true, "answered", "newer", "after",
            {kReplaced}, {"DATA 1"}, {sentTimeout + "0 bytes", kSending}, sentFailed, "gone");
        row("read heard, newer request: the client is told", true, "heard", "newer", "after",
            {kReplaced}, {"DATA 1"}, {sentTimeout + "512 bytes", kSending}, sentFailed, "gone");
        row("read answered, the client's ERROR ends it", true, "answered", "clientError", "after",
            none, none, {"Error sending f.bin to  (127.0.0.1), 0 bytes" + aborted}, sentFailed,
            "gone");
        row("read heard, the client's ERROR ends it", true, "heard", "clientError", "after", none,
            none, {"Error sending f.bin to  (127.0.0.1), 512 bytes" + aborted}, sentFailed, "gone");
        row("read heard, a stranger's ERROR changes nothing", true, "heard", "strangerError",
            "after", none, none, {kSending}, none, "Heard");

        row("write answered, copy: ACK 0 again", false, "answered", "copy", "after", {"ACK 0"},
            none, {kReceiving}, none, "Answered");
        row("write heard, copy from before the DATA: nothing", false, "heard", "copy", "before",
            none, none, {kReceiving}, none, "Heard");
        row("write heard, copy from after the DATA: nothing while it runs", false, "heard", "copy",
            "after", none, none, {kReceiving}, none, "Heard");
        row("write ended, copy from before the final DATA: nothing", false, "ended", "copy",
            "before", none, none, {got}, gotWell, "KeepingFinalAck");
        row("write ended, request after the final DATA: a new upload", false, "ended", "copy",
            "after", {"ACK 0 (new port)"}, none, {got, kReceiving}, gotWell, "Answered");
        row("write answered, newer request: the client is told", false, "answered", "newer",
            "after", {kReplaced}, {"ACK 0"}, {receivedTimeout, kReceiving}, gotFailed, "gone");
        row("write heard, the client's ERROR ends it", false, "heard", "clientError", "after", none,
            none, {"Error receiving f.bin from  (127.0.0.1), 512 bytes" + aborted}, gotFailed,
            "gone");
        row("write ended, the client's ERROR closes the kept port", false, "ended", "clientError",
            "after", none, none, {got}, gotWell, "gone");
        row("write heard, a stranger's ERROR changes nothing", false, "heard", "strangerError",
            "after", none, none, {kReceiving}, none, "Heard");
    }
    void judgedByArrival() {
        QFETCH(bool, read);
        QFETCH(QString, state);
        QFETCH(QString, input);
        QFETCH(QString, order);
        QFETCH(QStringList, toClient);
        QFETCH(QStringList, toNewer);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, events);
        QFETCH(QString, next);

        TransferFixture fx;
        const QByteArray file = content();
        if (read) {
            fx.writeFile("f.bin", file);
        }
        const QByteArray request = TransferFixture::request(read ? 1 : 2, "f.bin");
        QUdpSocket other;
        QVERIFY(other.bind(QHostAddress::LocalHost, 0));
        quint16 transferPort = 0;
        QByteArray last = request; // the client's last packet before the input
        const auto sendInput = [&] {
            if (order == QLatin1String("before")) {
                fx.arrivesJustBefore(request, last);
            }
            if (input == QLatin1String("copy")) {
                fx.sendTo(fx.serverPort, request);
            } else if (input == QLatin1String("newer")) {
                other.writeDatagram(request, QHostAddress::LocalHost, fx.serverPort);
            } else if (input == QLatin1String("clientError")) {
                fx.sendTo(transferPort, errorPacket(4, "User aborted download"));
                if (state == QLatin1String("ended")) {
                    // A kept port closes: a repeat of the final DATA finds nobody.
                    fx.sendTo(transferPort, last);
                }
            } else {
                other.writeDatagram(errorPacket(0, "bye"), QHostAddress::LocalHost, transferPort);
            }
        };

        fx.sendTo(fx.serverPort, request);
        TransferFixture::settle();
        QCOMPARE(fx.receive(), read ? TransferFixture::data(1, file.left(512)) : ackOf(0));
        transferPort = fx.transferPort();
        if (state != QLatin1String("answered")) {
            last = read ? ackOf(1) : TransferFixture::data(1, file.left(512));
            fx.sendToTransfer(last);
            QCOMPARE(fx.receive(), read ? TransferFixture::data(2, file.mid(512)) : ackOf(1));
        }
        if (state == QLatin1String("ended")) {
            // The input comes while the transfer takes its client's last packet.
            last = read ? ackOf(2) : TransferFixture::data(2, file.mid(512));
            const auto ending =
                read ? &TFTPServerCore::TransmitComplete : &TFTPServerCore::ReceiveComplete;
            connect(&TFTPServer(), ending, &other, sendInput, Qt::SingleShotConnection);
            fx.sendToTransfer(last);
            if (!read) {
                QCOMPARE(fx.receive(), ackOf(2));
            }
        } else {
            fx.advance(1000); // a copy may bring our packet again only once a second
            sendInput();
        }

        QCOMPARE(received(fx.client, transferPort), toClient);
        QCOMPARE(received(other, 0), toNewer);
        QCOMPARE(fx.listLines(), lines);
        QCOMPARE(fx.events, events);
        const ClientTransfer* record = TFTPServer().Clients()->Find(QStringLiteral("127.0.0.1"),
                                                                    fx.client.localPort(), request);
        QCOMPARE(QString::fromLatin1(record ? ClientTransfer::StateName(record->CurrentState())
                                            : "gone"),
                 next);
    }

    // Before a newer request from another port cancels a transfer, the transfer takes all that
    // came on its socket before the request: nine datagrams of a stranger's do not hide its
    // client's final ACK or DATA, and the transfer ends well, not as cancelled.
    void finalPacketBehindJunkEndsTheTransferWell_data() {
        QTest::addColumn<bool>("read");
        QTest::newRow("read") << true;
        QTest::newRow("write") << false;
    }
    void finalPacketBehindJunkEndsTheTransferWell() {
        QFETCH(bool, read);
        TransferFixture fx;
        const QByteArray file = content().left(100);
        if (read) {
            fx.writeFile("f.bin", file);
        }
        const QByteArray request = TransferFixture::request(read ? 1 : 2, "f.bin");
        fx.sendRequest(read ? 1 : 2, "f.bin");
        QCOMPARE(fx.receive(), read ? TransferFixture::data(1, file) : ackOf(0));
        QUdpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress::LocalHost, 0));
        for (int i = 0; i < 9; ++i) {
            stranger.writeDatagram(ackOf(i), QHostAddress::LocalHost, fx.transferPort());
        }
        fx.sendTo(fx.transferPort(), read ? ackOf(1) : TransferFixture::data(1, file));
        QUdpSocket newer;
        QVERIFY(newer.bind(QHostAddress::LocalHost, 0));
        newer.writeDatagram(request, QHostAddress::LocalHost, fx.serverPort);
        QCOMPARE(received(fx.client, fx.transferPort()),
                 read ? QStringList{} : QStringList{"ACK 1"});
        QCOMPARE(received(newer, 0), QStringList{read ? "DATA 1" : "ACK 0"});
        QCOMPARE(fx.listLines(),
                 read ? (QStringList{"Sent f.bin to  (127.0.0.1), 100 bytes", kSending})
                      : (QStringList{"Received f.bin from  (127.0.0.1), 100 bytes", kReceiving}));
        QCOMPARE(fx.events, QStringList{read ? "TransmitComplete f.bin 127.0.0.1 false"
                                             : "ReceiveComplete f.bin 127.0.0.1 false"});
    }
};

QTEST_GUILESS_MAIN(TestClientTransfer)
#include "tst_client_transfer.moc"
