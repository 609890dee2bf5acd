#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class ClientTransfers;
class FinalAckPort;
class TransferForm;

namespace platform {
class UdpSocketControl;
}

// One request of a client (its address and port) and the transfer that serves it. It lives from
// the request's arrival until its transfer has ended, the kept final-ACK port of an upload
// included, and the listening socket has been read up to the last datagram the transfer took
// from the client. A datagram of the same address, port and bytes is judged here by when it
// arrived (the receive time stamps), not by when the one thread reads it.
//
// What each input does in each state. t: when the copy of the request arrived; last: when the
// latest datagram from the client reached the transfer. Before a copy is judged, the transfer
// takes everything that has arrived on its socket, what arrived before t and after it.
//
//   state            a copy of the request            the client heard   the transfer ends
//   Held             nothing: the start event waits   -                  (dispatched) Starting
//   Starting         nothing: nothing has left yet    Heard              gone
//   Answered         the first packet again, at       Heard              gone
//                    most once a second
//   Heard            nothing: the client is in the    last := its time   Finished, an upload
//                    middle of the transfer                              KeepingFinalAck
//   KeepingFinalAck  before last: nothing;            last := its time   Finished
//                    after: a new request
//   Finished         before last: nothing;            -                  gone once port 69 is
//                    after: a new request                                read up to last
//
// Starting becomes Answered when the transfer's first packet (DATA 1, ACK 0) leaves. A request
// that gets no transfer (refused before one is made) is gone at once. While the transfer runs
// a copy never cuts it off, whenever it arrived: the network may repeat a request late, and a
// client asking anew from the same port is served once its old transfer has ended.
class ClientTransfer : public QObject {
    Q_OBJECT
public:
    enum class State { Held, Starting, Answered, Heard, KeepingFinalAck, Finished };

    ClientTransfer(ClientTransfers* table, const QString& ip, int port, const QByteArray& request,
                   qint64 arrived);

    QString IP() const { return ip_; }
    int Port() const { return port_; }
    const QByteArray& Request() const { return request_; }
    qint64 Arrived() const { return arrived_; }
    State CurrentState() const { return state_; }
    static const char* StateName(State state);

    // A datagram of this request's bytes from its client that arrived at `time`: true when it is
    // this request again (and has been answered as its state asks), false when it is new.
    bool TakeCopy(qint64 time);

    // The dispatcher made `transfer` for the request, or none.
    void Run(TransferForm* transfer);
    void NoTransfer();
    // From the transfer: its first packet left; a datagram from its client arrived at `time`.
    void Answered();
    void Heard(qint64 time);
    // The upload ended; `port` answers a repeat of its final DATA for a while.
    void KeepFinalAck(FinalAckPort* port);

private:
    // The socket on which the transfer meets its client now; nullptr when there is none.
    platform::UdpSocketControl* Socket() const;
    void TransferEnded();
    void Forget();

    ClientTransfers* table_;
    QString ip_;
    int port_;
    QByteArray request_;
    qint64 arrived_;
    State state_ = State::Held;
    qint64 last_ = 0;
    QPointer<TransferForm> transfer_;
    QPointer<FinalAckPort> kept_;
};
