/*
 * Checks UdpSocketControl from outside by exchanging datagrams with a raw POSIX loopback socket,
 * the Peer, and looking only at what the control reports: bound ports, states, errors, DataArrival
 * signals and GetData results. Each private slot is one Qt Test case, and every slot ending in
 * _data adds rows that the slot of the same name reads with QFETCH. Arrivals reach the control
 * only while the event loop runs, which QTRY_COMPARE and QTest::qWait provide. Handlers connected
 * to DataArrival call GetData inside the signal, because the cases expect a datagram to be
 * readable only during its own event.
 */
#include "platform/form.h"
#include "platform/udp_socket_control.h"
#include "platform/yield.h"

#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using platform::UdpSocketControl;

namespace {

// A plain loopback socket on the other side, so each test sees the control from outside.
class Peer {
public:
    // Binds to INADDR_ANY on the given port, where 0 lets the kernel choose. getsockname then
    // reads back the real port, so port() reports the chosen one even when 0 was asked for.
    // bound() records whether bind succeeded.
    explicit Peer(bool reuseAddress = false, int port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR has to be set before bind to take effect. bindTakenPortFails uses this to
        // show that a holder allowing reuse still keeps the control off its port.
        if (reuseAddress) {
            const int on = 1;
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        sockaddr_in local = loopback(port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        socklen_t len = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
        port_ = ntohs(local.sin_port);
    }
    // The port is freed only when the descriptor closes here. Copying is deleted so that no two
    // Peers close the same descriptor.
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool bound() const { return bound_; }
    int port() const { return port_; }

    // Counts as success only when sendto reports the full size. A partial send or an error (-1)
    // gives false.
    bool sendTo(int port, const QByteArray& data) const {
        const sockaddr_in to = loopback(port);
        return ::sendto(fd_, data.constData(), size_t(data.size()), 0,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to) == data.size();
    }

    // One datagram, or false after the timeout.
    bool receive(QByteArray& data, int& fromPort, int timeoutMs = 2000) const {
        // Any poll result other than 1 counts as nothing received: 0 means timeout and -1 means
        // error. A short timeout, such as 50 ms, is how a case proves that nothing came.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) {
            return false;
        }
        // 65536 bytes holds any UDP payload, so recvfrom never truncates. The buffer is then
        // shrunk to n, which gives an empty array for an empty datagram.
        data.resize(65536);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, data.data(), size_t(data.size()), 0,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            return false;
        }
        data.resize(n);
        fromPort = ntohs(from.sin_port);
        return true;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(port));
        return a;
    }

    int fd_ = -1;
    bool bound_ = false;
    int port_ = 0;
};

// A port that was free a moment ago.
int freePort() {
    // The probe closes when it leaves scope, so the port is free on return. Another socket could
    // still take it before the caller binds.
    Peer probe;
    return probe.port();
}

// Builds the bytes from first up to 0xFF in ascending order. For example, allBytesFrom(0x80) gives
// 128 bytes, 0x80 through 0xFF, and allBytesFrom(0) gives all 256.
QByteArray allBytesFrom(int first) {
    QByteArray bytes;
    for (int b = first; b <= 0xFF; ++b) {
        bytes.append(char(b));
    }
    return bytes;
}

} // namespace

class TestUdpSocketControl : public QObject {
    Q_OBJECT
private slots:
    void bindTakesPort_data();
    void bindTakesPort();
    void bindTakenPortFails_data();
    void bindTakenPortFails();
    void bindTwiceFails();
    void unboundSendTakesFreePort();
    void sendTargets_data();
    void sendTargets();
    void sendFailures_data();
    void sendFailures();
    void textGoesOneBytePerCharacter();
    void remoteOfDatagramJustTaken();
    void getDataWholeDatagram_data();
    void getDataWholeDatagram();
    void getDataWithoutDatagramFails();
    void oneEventPerDatagramInBurst();
    void closeTwiceAndBindAgain();
    void closedSocketSendsNothing();
    void tellsTheRemoteFromOthersAndAnswersThem();
    void closeInHandlerStopsReading();
    void deleteInHandlerStopsReading();
    void nestedEventLoopDoesNotNestHandlers();
    void yieldingHandlerIsReenteredByNextDatagram();
    void stampsAreArrivalNotReading();
    void takesAllThatArrivedBeforeAStamp();
};

// Each row picks one way of choosing the port, and bindTakesPort branches on the row's text.
void TestUdpSocketControl::bindTakesPort_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("zero: the system picks") << "zero";
    QTest::newRow("a free port named") << "named";
    QTest::newRow("no argument: LocalPort") << "default";
}

// Whichever way the port is given, a bind must move the state from sckClosed to sckOpen. A
// datagram sent to the reported port must then raise exactly one DataArrival.
void TestUdpSocketControl::bindTakesPort() {
    QFETCH(QString, how);
    UdpSocketControl socket;
    QCOMPARE(socket.State(), int(UdpSocketControl::sckClosed));
    int wanted = 0;
    bool ok = false;
    if (how == "zero") {
        ok = socket.Bind(0);
    } else if (how == "named") {
        wanted = freePort();
        ok = socket.Bind(wanted);
    } else {
        wanted = freePort();
        // Bind() with no argument uses the port stored by SetLocalPort.
        socket.SetLocalPort(wanted);
        ok = socket.Bind();
    }
    QVERIFY2(ok, qPrintable(socket.LastErrorText()));
    QCOMPARE(socket.State(), int(UdpSocketControl::sckOpen));
    QVERIFY(socket.LocalPort() > 0);
    // When the system picks the port, wanted stays 0 and only a positive port can be checked.
    if (wanted != 0) {
        QCOMPARE(socket.LocalPort(), wanted);
    }
    QSignalSpy arrivals(&socket, &UdpSocketControl::DataArrival);
    Peer peer;
    QVERIFY(peer.sendTo(socket.LocalPort(), "hello"));
    // QTRY_COMPARE spins the event loop until the count matches or its timeout ends.
    QTRY_COMPARE(arrivals.count(), 1);
}

void TestUdpSocketControl::bindTakenPortFails_data() {
    QTest::addColumn<QString>("holder");
    QTest::newRow("another control") << "control";
    QTest::newRow("a plain socket") << "plain";
    QTest::newRow("a socket that allows address reuse") << "reuse";
}

// With any holder on the port, the second bind must fail with EADDRINUSE and text containing "in
// use", and it must leave the state sckClosed.
void TestUdpSocketControl::bindTakenPortFails() {
    QFETCH(QString, holder);
    UdpSocketControl first;
    std::unique_ptr<Peer> peer;
    int port = 0;
    if (holder == "control") {
        QVERIFY(first.Bind(0));
        port = first.LocalPort();
    } else {
        // Only the "reuse" row creates the Peer with SO_REUSEADDR.
        peer = std::make_unique<Peer>(holder == "reuse");
        QVERIFY(peer->bound());
        port = peer->port();
    }
    UdpSocketControl second;
    QVERIFY(!second.Bind(port));
    QCOMPARE(second.LastError(), EADDRINUSE);
    QVERIFY(second.LastErrorText().contains("in use"));
    QCOMPARE(second.State(), int(UdpSocketControl::sckClosed));
}

// A second Bind on an open socket must fail and set an error, while the first binding keeps its
// port and still receives.
void TestUdpSocketControl::bindTwiceFails() {
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    const int port = socket.LocalPort();
    QVERIFY(!socket.Bind(0));
    QVERIFY(socket.LastError() != 0);
    QVERIFY(!socket.LastErrorText().isEmpty());
    // The failed bind leaves the first one working.
    QCOMPARE(socket.LocalPort(), port);
    QCOMPARE(socket.State(), int(UdpSocketControl::sckOpen));
    QSignalSpy arrivals(&socket, &UdpSocketControl::DataArrival);
    Peer peer;
    QVERIFY(peer.sendTo(port, "x"));
    QTRY_COMPARE(arrivals.count(), 1);
}

// SendData without a Bind must bind the socket to a system-chosen port. The Peer sees that port as
// the source, and later replies arrive on it. Because the socket is now bound, Bind(0) fails
// afterwards.
void TestUdpSocketControl::unboundSendTakesFreePort() {
    Peer peer;
    UdpSocketControl socket;
    socket.SetRemoteHost("127.0.0.1");
    socket.SetRemotePort(peer.port());
    // The explicit length 10 keeps the embedded zero bytes. Without it, QByteArray would stop at
    // the first NUL.
    QVERIFY2(socket.SendData(QByteArray("\0\5\0\1oops\0", 10)), qPrintable(socket.LastErrorText()));
    QByteArray got;
    int from = 0;
    QVERIFY(peer.receive(got, from));
    QCOMPARE(got, QByteArray("\0\5\0\1oops\0", 10));
    QVERIFY(from > 0);
    QCOMPARE(socket.LocalPort(), from);
    // Bound by its send, the socket hears the answer on that port.
    QCOMPARE(socket.State(), int(UdpSocketControl::sckOpen));
    QSignalSpy arrivals(&socket, &UdpSocketControl::DataArrival);
    QVERIFY(peer.sendTo(from, "reply"));
    QTRY_COMPARE(arrivals.count(), 1);
    QVERIFY(!socket.Bind(0));
}

void TestUdpSocketControl::sendTargets_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("dotted") << "127.0.0.1";
    QTest::newRow("dotted with blanks") << " 127.0.0.1 ";
    QTest::newRow("host name") << "localhost";
}

void TestUdpSocketControl::sendTargets() {
    QFETCH(QString, host);
    Peer peer;
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    socket.SetRemoteHost(host);
    socket.SetRemotePort(peer.port());
    QCOMPARE(socket.RemoteHost(), host);
    QCOMPARE(socket.RemotePort(), peer.port());
    // Both packets contain zero bytes, and the second one is only 4 bytes long.
    for (const QByteArray& packet : {QByteArray("\0\3\0\1data", 8), QByteArray("\0\4\0\1", 4)}) {
        QVERIFY2(socket.SendData(packet), qPrintable(socket.LastErrorText()));
        QByteArray got;
        int from = 0;
        QVERIFY(peer.receive(got, from));
        QCOMPARE(got, packet);
        QCOMPARE(from, socket.LocalPort());
    }
}

// Every row must make SendData fail and set a nonzero LastError with text.
void TestUdpSocketControl::sendFailures_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("size");
    QTest::newRow("no remote host") << QString() << 6969 << 4;
    QTest::newRow("no remote port") << "127.0.0.1" << 0 << 4;
    // 65536 is one above the largest 16-bit port number.
    QTest::newRow("port out of range") << "127.0.0.1" << 65536 << 4;
    QTest::newRow("address out of range") << "256.1.1.1" << 6969 << 4;
    QTest::newRow("not a host") << "no host!" << 6969 << 4;
    // 65508 is one byte above 65507, the largest IPv4 UDP payload: 65535 minus the 20-byte IP
    // header and the 8-byte UDP header.
    QTest::newRow("larger than a datagram") << "127.0.0.1" << 6969 << 65508;
}

void TestUdpSocketControl::sendFailures() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, size);
    UdpSocketControl socket;
    // A null QString marks the row whose host is never set at all.
    if (!host.isNull()) {
        socket.SetRemoteHost(host);
    }
    socket.SetRemotePort(port);
    QVERIFY(!socket.SendData(QByteArray(size, 'x')));
    QVERIFY(socket.LastError() != 0);
    QVERIFY(!socket.LastErrorText().isEmpty());
}

// A QString holding Latin-1 characters 0 to 255 must go out one byte per character, so all 256
// values arrive unchanged.
void TestUdpSocketControl::textGoesOneBytePerCharacter() {
    Peer peer;
    UdpSocketControl socket;
    socket.SetRemoteHost("127.0.0.1");
    socket.SetRemotePort(peer.port());
    const QByteArray bytes = allBytesFrom(0);
    QVERIFY(socket.SendData(QString::fromLatin1(bytes)));
    QByteArray got;
    int from = 0;
    QVERIFY(peer.receive(got, from));
    QCOMPARE(got, bytes);
}

// After GetData, RemoteHostIP and RemotePort give the sender of the datagram just taken. Here that
// is a, then b, then a.
void TestUdpSocketControl::remoteOfDatagramJustTaken() {
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    Peer a;
    Peer b;
    QList<QPair<QString, int>> seen;
    connect(&socket, &UdpSocketControl::DataArrival, this, [&] {
        QByteArray data;
        socket.GetData(data);
        seen.append({socket.RemoteHostIP(), socket.RemotePort()});
    });
    QVERIFY(a.sendTo(socket.LocalPort(), "1"));
    QVERIFY(b.sendTo(socket.LocalPort(), "2"));
    QVERIFY(a.sendTo(socket.LocalPort(), "3"));
    QTRY_COMPARE(seen.size(), 3);
    const QString lo = "127.0.0.1";
    QCOMPARE(seen, (QList<QPair<QString, int>>{{lo, a.port()}, {lo, b.port()}, {lo, a.port()}}));

    // Writing the remote port, or the host, hides the sender's port again.
    socket.SetRemotePort(4242);
    // A written port shows immediately, even though a sender's port was shown before.
    QCOMPARE(socket.RemotePort(), 4242);
    QVERIFY(b.sendTo(socket.LocalPort(), "4"));
    QTRY_COMPARE(seen.size(), 4);
    // Taking b's datagram brings b's port back. SetRemoteHost then makes the written 4242 visible
    // again.
    QCOMPARE(socket.RemotePort(), b.port());
    socket.SetRemoteHost("127.0.0.1");
    QCOMPARE(socket.RemotePort(), 4242);
}

void TestUdpSocketControl::getDataWholeDatagram_data() {
    // The rows cover an empty datagram, embedded zeros, the high bytes and the 65507-byte maximum.
    // Each appears twice, read once through the QByteArray overload and once through the QString
    // overload.
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("asText");
    const QByteArray zeros("\0\1\0\0x\0", 6);
    const QByteArray largest(65507, '\xA5');
    for (bool asText : {false, true}) {
        const char* kind = asText ? "text" : "bytes";
        QTest::addRow("%s: empty datagram", kind) << QByteArray() << asText;
        QTest::addRow("%s: zero bytes inside", kind) << zeros << asText;
        QTest::addRow("%s: bytes 0x80-0xFF", kind) << allBytesFrom(0x80) << asText;
        QTest::addRow("%s: largest datagram", kind) << largest << asText;
    }
}

// One datagram must give exactly one DataArrival whose argument equals its size. The first GetData
// returns all of it, and a second GetData in the same handler fails.
void TestUdpSocketControl::getDataWholeDatagram() {
    QFETCH(QByteArray, datagram);
    QFETCH(bool, asText);
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    int events = 0;
    int bytesTotal = -1;
    QByteArray taken;
    bool firstOk = false;
    // secondOk starts true, so the check that it is false proves the second GetData actually
    // returned false.
    bool secondOk = true;
    connect(&socket, &UdpSocketControl::DataArrival, this, [&](int total) {
        ++events;
        bytesTotal = total;
        if (asText) {
            QString text;
            firstOk = socket.GetData(text);
            // One character per byte: Latin-1 is exactly that mapping.
            for (QChar c : text) {
                // A character above 0xFF becomes '?', which would then fail the comparison with
                // the datagram.
                taken.append(char(c.unicode() <= 0xFF ? c.unicode() : '?'));
            }
            QString again;
            secondOk = socket.GetData(again);
        } else {
            firstOk = socket.GetData(taken);
            QByteArray again;
            secondOk = socket.GetData(again);
        }
    });
    Peer peer;
    QVERIFY(peer.sendTo(socket.LocalPort(), datagram));
    QTRY_COMPARE(events, 1);
    QVERIFY(firstOk);
    QVERIFY(!secondOk);
    QCOMPARE(bytesTotal, datagram.size());
    QCOMPARE(taken.size(), datagram.size());
    QCOMPARE(taken, datagram);
}

// With nothing pending, GetData returns false, empties the out-argument (here "stale") and sets an
// error.
void TestUdpSocketControl::getDataWithoutDatagramFails() {
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    QByteArray data("stale");
    QVERIFY(!socket.GetData(data));
    QVERIFY(data.isEmpty());
    QVERIFY(socket.LastError() != 0);
    QVERIFY(!socket.LastErrorText().isEmpty());

    // A datagram whose handler did not take it is gone once its event is over.
    QSignalSpy arrivals(&socket, &UdpSocketControl::DataArrival);
    Peer peer;
    QVERIFY(peer.sendTo(socket.LocalPort(), "ignored"));
    QTRY_COMPARE(arrivals.count(), 1);
    // The spy took no data, and after its event the datagram is no longer readable.
    QVERIFY(!socket.GetData(data));
}

// A burst of 100 datagrams after a lone one must give 101 events. Each event takes one datagram
// whose size matches the signal argument, and they come in send order. The qWait afterwards shows
// no extra events follow.
void TestUdpSocketControl::oneEventPerDatagramInBurst() {
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    QList<QByteArray> taken;
    connect(&socket, &UdpSocketControl::DataArrival, this, [&](int total) {
        QByteArray data;
        QVERIFY(socket.GetData(data));
        QCOMPARE(data.size(), total);
        taken.append(data);
    });
    Peer peer;
    // A lone datagram first, as in a transfer in lock step, then the burst.
    QList<QByteArray> sent{"lone"};
    QVERIFY(peer.sendTo(socket.LocalPort(), sent.last()));
    QTRY_COMPARE(taken.size(), 1);
    for (int i = 0; i < 100; ++i) {
        // Payloads vary in length. For example, i = 13 repeats "13" 1 + 13 % 7 = 7 times, giving
        // 14 bytes.
        sent.append(QByteArray::number(i).repeated(1 + i % 7));
        QVERIFY(peer.sendTo(socket.LocalPort(), sent.last()));
    }
    QTRY_COMPARE(taken.size(), 101);
    QTest::qWait(50);
    QCOMPARE(taken, sent);
}

void TestUdpSocketControl::closeTwiceAndBindAgain() {
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    const int port = socket.LocalPort();
    QSignalSpy arrivals(&socket, &UdpSocketControl::DataArrival);
    Peer peer;
    QVERIFY(peer.sendTo(port, "before close"));
    // Closing twice must be harmless, and the datagram sent before the close must never raise an
    // event.
    socket.Close();
    socket.Close();
    QCOMPARE(socket.State(), int(UdpSocketControl::sckClosed));
    QTest::qWait(50);
    QCOMPARE(arrivals.count(), 0);

    // The port is free again, as the main window needs when it binds anew after a reload.
    QVERIFY2(socket.Bind(port), qPrintable(socket.LastErrorText()));
    QCOMPARE(socket.State(), int(UdpSocketControl::sckOpen));
    QCOMPARE(socket.LocalPort(), port);
    QVERIFY(peer.sendTo(port, "after"));
    QTRY_COMPARE(arrivals.count(), 1);
    // The first argument of the first recorded signal is the byte count: "after" has 5 bytes.
    QCOMPARE(arrivals.first().first().toInt(), 5);
}

void TestUdpSocketControl::closedSocketSendsNothing() {
    Peer peer;
    UdpSocketControl socket;
    socket.SetRemoteHost("127.0.0.1");
    socket.SetRemotePort(peer.port());
    QVERIFY(socket.SendData(QByteArray("open")));
    QByteArray got;
    int from = 0;
    QVERIFY(peer.receive(got, from));
    socket.Close();
    // Not from a new socket on some other port either.
    QVERIFY(!socket.SendData(QByteArray("after close")));
    QVERIFY(!socket.SendData(QStringLiteral("text too")));
    QCOMPARE(socket.State(), int(UdpSocketControl::sckClosed));
    QVERIFY(!peer.receive(got, from, 50));
    QVERIFY(socket.Bind(0));
    QVERIFY(socket.SendData(QByteArray("bound again")));
    QVERIFY(peer.receive(got, from));
    QCOMPARE(got, QByteArray("bound again"));
}

// FromRemote is true only for a datagram from the configured RemoteHost and RemotePort.
// SendToSender answers whoever sent the current datagram, from the bound port.
void TestUdpSocketControl::tellsTheRemoteFromOthersAndAnswersThem() {
    Peer client, other;
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    socket.SetRemoteHost("127.0.0.1");
    socket.SetRemotePort(client.port());
    QList<bool> fromRemote;
    connect(&socket, &UdpSocketControl::DataArrival, this, [&] {
        fromRemote << socket.FromRemote();
        QByteArray d;
        socket.GetData(d);
        socket.SendToSender("re:" + d);
    });
    QVERIFY(other.sendTo(socket.LocalPort(), "x"));
    QTRY_COMPARE(fromRemote.size(), 1);
    QVERIFY(client.sendTo(socket.LocalPort(), "y"));
    QTRY_COMPARE(fromRemote.size(), 2);
    QCOMPARE(fromRemote, (QList<bool>{false, true}));
    QByteArray got;
    int from = 0;
    QVERIFY(other.receive(got, from));
    QCOMPARE(got, QByteArray("re:x"));
    QCOMPARE(from, socket.LocalPort());
    QVERIFY(client.receive(got, from));
    QCOMPARE(got, QByteArray("re:y"));
    // Reading the sender does not re-aim the socket's own sends.
    QVERIFY(socket.SendData(QByteArray("to client")));
    QVERIFY(client.receive(got, from));
    QCOMPARE(got, QByteArray("to client"));
    QVERIFY(!other.receive(got, from, 50));
}

// Closing inside the handler must drop the two datagrams still queued, so only one event ever
// fires.
void TestUdpSocketControl::closeInHandlerStopsReading() {
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    int events = 0;
    connect(&socket, &UdpSocketControl::DataArrival, this, [&] {
        ++events;
        socket.Close();
    });
    Peer peer;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(peer.sendTo(socket.LocalPort(), "d"));
    }
    QTRY_COMPARE(events, 1);
    QTest::qWait(50);
    QCOMPARE(events, 1);
    QCOMPARE(socket.State(), int(UdpSocketControl::sckClosed));
}

void TestUdpSocketControl::deleteInHandlerStopsReading() {
    auto* socket = new UdpSocketControl;
    QVERIFY(socket->Bind(0));
    const int port = socket->LocalPort();
    int events = 0;
    // The lambda captures socket by reference and sets it to nullptr. Later checks can then tell
    // the deletion happened, and no further event may fire.
    connect(socket, &UdpSocketControl::DataArrival, this, [&] {
        ++events;
        delete socket;
        socket = nullptr;
    });
    Peer peer;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(peer.sendTo(port, "d"));
    }
    QTRY_COMPARE(events, 1);
    QTest::qWait(50);
    QCOMPARE(events, 1);
    QVERIFY(!socket);
}

// The handler spins a nested loop while "second" arrives. That datagram must wait until the first
// handler returns, so depth never exceeds 1, yet both are taken in order.
void TestUdpSocketControl::nestedEventLoopDoesNotNestHandlers() {
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    int depth = 0;
    int deepest = 0;
    int events = 0;
    QByteArrayList taken;
    Peer peer;
    connect(&socket, &UdpSocketControl::DataArrival, this, [&] {
        ++depth;
        ++events;
        deepest = qMax(deepest, depth);
        QByteArray data;
        socket.GetData(data);
        taken.append(data);
        if (data == "first") {
            QVERIFY(peer.sendTo(socket.LocalPort(), "second"));
            QTest::qWait(100); // a modal box would spin a loop like this
        }
        --depth;
    });
    QVERIFY(peer.sendTo(socket.LocalPort(), "first"));
    QTRY_COMPARE(events, 2);
    QCOMPARE(deepest, 1);
    QCOMPARE(taken, (QByteArrayList{"first", "second"}));
    // The socket still hears after the pause.
    QVERIFY(peer.sendTo(socket.LocalPort(), "third"));
    QTRY_COMPARE(events, 3);
}

void TestUdpSocketControl::yieldingHandlerIsReenteredByNextDatagram() {
    // The form is loaded before the socket is created with it as parent, and unloaded at the end.
    platform::Form owner("TransmitForm");
    owner.Load();
    UdpSocketControl socket(&owner);
    QVERIFY(socket.Bind(0));
    Peer peer;
    QStringList trace;
    // The trace order shows that "2" starts its handler before "1"'s continuation runs. Inside the
    // continuation, GetData must fail, which the " (stale datagram)" suffix would reveal.
    connect(&socket, &UdpSocketControl::DataArrival, this, [&] {
        QByteArray data;
        QVERIFY(socket.GetData(data));
        trace.append("start " + QString::fromLatin1(data));
        if (data == "1") {
            // The next datagram arrives while this handler waits for its continuation.
            QVERIFY(peer.sendTo(socket.LocalPort(), "2"));
        }
        // data is captured by value so the continuation keeps the payload after the handler's
        // local goes away.
        platform::Yield(&owner, [&, data] {
            QByteArray late;
            // The datagram belonged to its event; the continuation holds its own copy.
            trace.append("rest " + QString::fromLatin1(data) +
                         (socket.GetData(late) ? " (stale datagram)" : ""));
        });
    });
    QVERIFY(peer.sendTo(socket.LocalPort(), "1"));
    QTRY_COMPARE(trace.size(), 4);
    QCOMPARE(trace, (QStringList{"start 1", "start 2", "rest 1", "rest 2"}));
    owner.Unload();
}

// Two sockets read in the other order than their datagrams came: the stamps keep the order they
// came in.
void TestUdpSocketControl::stampsAreArrivalNotReading() {
    UdpSocketControl first;
    UdpSocketControl second;
    QVERIFY(first.Bind(0));
    QVERIFY(second.Bind(0));
    QList<qint64> stamps;
    for (UdpSocketControl* socket : {&first, &second}) {
        connect(socket, &UdpSocketControl::DataArrival, this,
                [&stamps, socket] { stamps.append(socket->ArrivalTime()); });
    }
    Peer peer;
    // Now() must share the clock of ArrivalTime for the before and after bounds to mean anything.
    const qint64 before = UdpSocketControl::Now();
    QVERIFY(peer.sendTo(first.LocalPort(), "came first"));
    QVERIFY(peer.sendTo(second.LocalPort(), "came second"));
    const qint64 after = UdpSocketControl::Now();
    // The limit is exclusive, as takesAllThatArrivedBeforeAStamp shows (11 does not take "11"), so
    // after + 1 covers a stamp equal to after. The events fire within these calls, because the
    // size check follows without spinning the loop.
    second.TakeArrivedBefore(after + 1);
    first.TakeArrivedBefore(after + 1);
    QCOMPARE(stamps.size(), 2);
    // second is read first, so stamps[0] belongs to second and stamps[1] to first. first's stamp
    // must still be strictly earlier.
    QVERIFY(before <= stamps[1] && stamps[1] < stamps[0] && stamps[0] <= after);
}

// However many wait, all that arrived before the stamp are taken at once, also one that the
// system queued behind a later one, and only they; the rest comes in the loop in its order.
void TestUdpSocketControl::takesAllThatArrivedBeforeAStamp() {
    // The destructor clears the stamp hook on every exit from the function, including a failed
    // check's early return, so later cases use real stamps.
    struct Restore {
        ~Restore() { UdpSocketControl::SetArrivalStampsForTests({}); }
    } restore;
    // Datagram "n" arrived at time n.
    UdpSocketControl::SetArrivalStampsForTests(
        [](const QByteArray& datagram, qint64) { return datagram.toLongLong(); });
    UdpSocketControl socket;
    QVERIFY(socket.Bind(0));
    QByteArrayList taken;
    connect(&socket, &UdpSocketControl::DataArrival, this, [&] {
        QByteArray data;
        QVERIFY(socket.GetData(data));
        QCOMPARE(socket.ArrivalTime(), data.toLongLong());
        taken.append(data);
    });
    Peer peer;
    // "30" comes between "10" and "0". "0" is queued behind a later stamp, and "11" and "12" fall
    // on or past the limit.
    const QByteArrayList sent{"1", "2", "3",  "4",  "5", "6",  "7",
                              "8", "9", "10", "30", "0", "11", "12"};
    for (const QByteArray& datagram : sent) {
        QVERIFY(peer.sendTo(socket.LocalPort(), datagram));
    }
    // Stamps below 11 are taken at once in queue order: 1 to 10, then "0" from behind "30". "30"
    // is left in place without stopping the scan.
    socket.TakeArrivedBefore(11);
    const QByteArrayList early{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "0"};
    QCOMPARE(taken, early);
    // Everything still waiting has a stamp of 11 or more, so a repeat takes nothing.
    socket.TakeArrivedBefore(11);
    QCOMPARE(taken, early);
    QTRY_COMPARE(taken.size(), sent.size());
    // The remainder comes through the event loop in queue order, not stamp order.
    QCOMPARE(taken.mid(early.size()), (QByteArrayList{"30", "11", "12"}));
}

// Runs the cases under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestUdpSocketControl)
#include "tst_udp_socket_control.moc"
