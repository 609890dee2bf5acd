#pragma once

#include "engine/client_transfer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>

namespace platform {
class Form;
class UdpSocketControl;
} // namespace platform

// The records of client transfers (ClientTransfer), found by their client's address and port in
// constant time: a port has one record for each request of its own that is being served, most
// often one. A newer request of the same bytes takes its place; the older record lives on,
// unfound, until its transfer ends.
class ClientTransfers : public QObject {
    Q_OBJECT
public:
    // `listener` is the socket that takes requests; `owner`, the form it belongs to.
    ClientTransfers(platform::Form* owner, platform::UdpSocketControl* listener);

    // The latest request of these bytes from that address and port, while its record lives;
    // else nullptr.
    ClientTransfer* Find(const QString& ip, int port, const QByteArray& request) const;
    // The record of a request that has just arrived.
    ClientTransfer* Add(const QString& ip, int port, const QByteArray& request, qint64 arrived);
    // Every record goes: the listening socket closed.
    void Clear();

private:
    friend class ClientTransfer;
    void Remove(ClientTransfer* record);
    // The record goes once the listening socket has taken every request that arrived before
    // `time`, each judged while the record still lives.
    void ForgetOnceReadTo(ClientTransfer* record, qint64 time);

    platform::Form* owner_;
    platform::UdpSocketControl* listener_;
    QHash<QPair<QString, int>, QList<ClientTransfer*>> byClient_;
};
