/*
 * Indexes ClientTransfer records by client address and port, each key holding one record per
 * distinct request's bytes. Add parents every record to this object and unlinks an older record of
 * the same bytes without deleting it. ForgetOnceReadTo queues, through Yield, a drain of the
 * listener up to a time and then a Remove, which is skipped if the record is already gone.
 */
#include "engine/client_transfers.h"

#include "platform/form.h"
#include "platform/udp_socket_control.h"
#include "platform/yield.h"

ClientTransfers::ClientTransfers(platform::Form* owner, platform::UdpSocketControl* listener)
    : QObject(owner), owner_(owner), listener_(listener) {}

ClientTransfer* ClientTransfers::Find(const QString& ip, int port,
                                      const QByteArray& request) const {
    const auto it = byClient_.constFind({ip, port});
    if (it == byClient_.constEnd()) {
        return nullptr;
    }
    for (ClientTransfer* record : *it) {
        if (record->Request() == request) {
            return record;
        }
    }
    return nullptr;
}

ClientTransfer* ClientTransfers::Add(const QString& ip, int port, const QByteArray& request,
                                     qint64 arrived) {
    auto* record = new ClientTransfer(this, ip, port, request, arrived);
    QList<ClientTransfer*>& fromPort = byClient_[{ip, port}];
    // The replaced record is only unlinked here: it stays a child and is still deleted by Remove
    // or Clear.
    fromPort.removeIf([&](const ClientTransfer* r) { return r->Request() == request; });
    fromPort.append(record);
    return record;
}

void ClientTransfers::Clear() {
    byClient_.clear();
    // Children rather than the hash, so records that Add unlinked are deleted here too.
    qDeleteAll(findChildren<ClientTransfer*>(Qt::FindDirectChildrenOnly));
}

void ClientTransfers::Remove(ClientTransfer* record) {
    const auto it = byClient_.find({record->IP(), record->Port()});
    // removeOne fails for a record that Add already replaced, and the key then stays for its newer
    // record.
    if (it != byClient_.end() && it->removeOne(record) && it->isEmpty()) {
        byClient_.erase(it);
    }
    // The record may be judging a copy further up the stack.
    record->deleteLater();
}

void ClientTransfers::ForgetOnceReadTo(ClientTransfer* record, qint64 time) {
    // Not from inside the step that ended the transfer: the requests taken may start others.
    platform::Yield(owner_, [this, record = QPointer<ClientTransfer>(record), time] {
        listener_->TakeArrivedBefore(time);
        if (record) {
            Remove(record);
        }
    });
}
