#pragma once

#include <QObject>

namespace platform {
class Timer;
class UdpSocketControl;
} // namespace platform

// The port of a finished upload, for one retry interval after its final ACK: the final ACK may be
// lost, and the client then sends its last block again. A repeat of the final DATA gets that ACK
// again, strangers get ERROR 5, an ERROR from the client closes the port at once, and nothing
// else happens. It goes when the interval ends or `server` unloads, and deletes itself.
class FinalAckPort : public QObject {
    Q_OBJECT
public:
    // Takes over `socket` (bound, aimed at the client) for the upload whose last block stored
    // was `finalBlock`.
    FinalAckPort(platform::UdpSocketControl* socket, int finalBlock, QObject* server);

    platform::UdpSocketControl* Socket() const { return socket_; }

signals:
    // A datagram from the client arrived at `time` (the socket's receive time stamp).
    void Heard(qint64 time);
    // The port is closed: nothing more is sent or taken.
    void Closed();

private:
    void Answer();
    void End();

    platform::UdpSocketControl* socket_;
    int finalBlock_;
    platform::Timer* timer_;
};
