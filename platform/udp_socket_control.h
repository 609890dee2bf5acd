#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QSocketNotifier;

namespace platform {

// The UDP socket control of a window: bind to a local port, aim at a remote host and port, send
// and take whole datagrams, and one DataArrival event per datagram on the event-loop thread.
// It stands on a non-blocking IPv4 POSIX socket watched by a QSocketNotifier, so a handler that
// yields returns to the loop and the next datagram raises the event again. Every datagram carries
// the system's time stamp of its arrival, so that datagrams on different sockets can be put in
// the order they came, whatever order the one thread reads them in.
class UdpSocketControl : public QObject {
    Q_OBJECT
public:
    enum StateValue { sckClosed = 0, sckOpen = 1, sckError = 9 };

    explicit UdpSocketControl(QObject* parent = nullptr);
    ~UdpSocketControl() override;

    // Binds to `port` (0: a free port of the system's choosing; -1: LocalPort()). Fails, with
    // LastError() set, when the port is taken or the socket is already bound.
    bool Bind(int port = -1);
    int LocalPort() const;
    void SetLocalPort(int port) { localPort_ = port; }

    QString RemoteHost() const { return remoteHost_; }
    void SetRemoteHost(const QString& host);
    // Written: where later sends go. Read: the source port of the datagram last taken, until the
    // next write.
    int RemotePort() const { return lastPort_ >= 0 ? lastPort_ : remotePort_; }
    void SetRemotePort(int port);
    // The sender of the datagram last taken, as dotted text.
    QString RemoteHostIP() const { return lastHostIP_; }

    // One datagram to RemoteHost:RemotePort; an unbound socket first takes a free local port.
    // A closed socket sends nothing until it is bound again.
    bool SendData(const QByteArray& data);
    // Text goes as one byte per character.
    bool SendData(const QString& text);
    // The whole datagram that raised the current DataArrival, once; false when there is none.
    // A datagram not taken during its event is dropped when the event ends.
    bool GetData(QByteArray& data);
    bool GetData(QString& text);
    // Whether the datagram last taken (that of the current event) came from RemoteHost:RemotePort
    // as written.
    bool FromRemote() const;
    // One datagram back to the sender of the datagram last taken, from this socket's port.
    bool SendToSender(const QByteArray& data);
    // When the datagram last taken (that of the current event) arrived: the system's receive
    // time stamp, in nanoseconds on its real-time clock; 0 before the first.
    qint64 ArrivalTime() const { return arrival_; }
    // Raises DataArrival now for every datagram waiting that arrived before `time`, all of them,
    // in the order they came; later ones wait for their turn in the loop. Nothing from inside this
    // socket's own DataArrival.
    void TakeArrivedBefore(qint64 time);
    // The time stamp as it will be in a moment: whatever waits now arrived before it.
    static qint64 Now();

    // Tests put datagrams in an order of their choosing: `stamp`, given a datagram and the
    // system's stamp of it, gives the time it is taken to have arrived. Empty: the system's.
    using ArrivalStamps = std::function<qint64(const QByteArray& datagram, qint64 systemTime)>;
    static void SetArrivalStampsForTests(ArrivalStamps stamp);

    // sckOpen once bound, by Bind or by the first send of an unbound socket (which then hears
    // the answers on its port); sckClosed before that and after Close.
    int State() const;
    // Stops sending and receiving; closing a closed socket is harmless.
    void Close();

    int LastError() const { return lastError_; }
    QString LastErrorText() const { return lastErrorText_; }

signals:
    void DataArrival(int bytesTotal);

private:
    bool ensureSocket();
    bool sendTo(quint32 addr, int port, const QByteArray& data);
    bool fail(int error);
    bool fail(int error, const char* text);
    int boundPort() const; // 0 while the system has given the socket no port
    void startReceiving();
    void readPending();
    // A datagram taken from the system, with where it came from and when.
    struct Arrived {
        QByteArray bytes;
        quint32 addr = 0; // network order
        int port = 0;
        qint64 time = 0;
    };
    // The next datagram from the system.
    bool receive(Arrived& datagram);
    // The next datagram to raise that arrived before `before`: one held back, else one from the
    // system (holding back those that came later).
    bool next(Arrived& datagram, qint64 before);
    // Raises DataArrival for up to `limit` datagrams that arrived before `before`; returns how
    // many, or -1 when a handler of this socket is still running.
    int deliver(int limit, qint64 before);

    int fd_ = -1;
    bool bound_ = false;
    int localPort_ = 0;
    QString remoteHost_;
    int remotePort_ = 0;
    quint32 remoteAddr_ = 0; // network order, resolved from remoteHost_
    bool remoteValid_ = false;
    QString lastHostIP_;
    quint32 lastAddr_ = 0; // network order, the address lastHostIP_ was made from
    int lastPort_ = -1;
    int senderPort_ = 0; // the source port of the datagram last taken, kept across writes
    bool closed_ = false;
    QByteArray current_;
    bool hasCurrent_ = false;
    qint64 arrival_ = 0;
    // Taken from the system by TakeArrivedBefore but arrived too late for it: raised next, in
    // the order they came.
    std::deque<Arrived> held_;
    bool heldQueued_ = false; // a read of them waits in the loop
    QSocketNotifier* notifier_ = nullptr;
    bool readQueued_ = false;
    int lastTaken_ = 0;          // datagrams the last readPending took
    quint8 eagerSkips_ = 0;      // sends left before the next read right after a send is tried
    quint64 openGeneration_ = 0; // counts closes, so a reader learns its socket went away
    bool reading_ = false;       // inside readPending: a nested activation must not recurse
    bool rearm_ = false;         // the notifier was paused by such a nested activation
    bool lean_ = false;          // lately one datagram per activation: read one at a time
    quint8 leanActivations_ = 0;
    int lastError_ = 0;
    QString lastErrorText_;
};

} // namespace platform
