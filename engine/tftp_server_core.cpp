#include "engine/tftp_server_core.h"

#include "engine/client_transfers.h"
#include "engine/tftp_packets.h"
#include "engine/transfer_admission.h"
#include "engine/transfer_form.h"

#include <QPointer>

int TFTPServerCore::ListenPort = 69;

namespace {

// Numbers run 1 to 20001, then start again at 1.
constexpr qint16 kCounterLimit = 20000;

TFTPServerCore* g_main = nullptr;
std::function<TFTPServerCore*()> g_factory;

} // namespace

TFTPServerCore::TFTPServerCore(QObject* parent)
    : platform::Form(QStringLiteral("TFTPServer"), parent),
      TFTP(new platform::UdpSocketControl(this)), Log(new TransferLog(this)),
      clients_(new ClientTransfers(this, TFTP)) {
    connect(TFTP, &platform::UdpSocketControl::DataArrival, this,
            &TFTPServerCore::TFTP_DataArrival);
}

bool TFTPServerCore::BindListener() {
    return TFTP->Bind(ListenPort);
}

void TFTPServerCore::Form_Load() {
    if (!BindListener()) {
        Unload();
    }
}

void TFTPServerCore::Form_QueryUnload(int& cancel, platform::UnloadMode mode) {
    Q_UNUSED(cancel);
    Q_UNUSED(mode);
    TFTP->Close();
}

void TFTPServerCore::Form_Unload(int& cancel) {
    Q_UNUSED(cancel);
    TFTP->Close();
    clients_->Clear();
}

void TFTPServerCore::TFTP_DataArrival(int bytesTotal) {
    Q_UNUSED(bytesTotal);
    QByteArray datagram;
    TFTP->GetData(datagram);
    if (datagram.size() < 4) {
        return;
    }
    const TftpPackets::Request request = TftpPackets::ParseRequest(datagram);
    if (request.opcode == 0) {
        return;
    }
    // The sender of this very datagram, whatever arrives while it is being dispatched.
    const QString sender = TFTP->RemoteHostIP();
    const int port = TFTP->RemotePort();
    const qint64 arrived = TFTP->ArrivalTime();
    ClientTransfer* known = clients_->Find(sender, port, datagram);
    if (known && known->TakeCopy(arrived)) {
        return;
    }
    // Names travel as one character per byte.
    QString name = QString::fromLatin1(request.name);
    name.remove(QStringLiteral("..\\"));
    name.remove(QStringLiteral("../"));
    const bool read = request.opcode == TftpPackets::kOpRrq;
    auto event = std::make_shared<RaisedEvent>();
    event->Filename = name;
    event->IP = sender;
    QPointer<ClientTransfer> record = clients_->Add(sender, port, datagram, arrived);
    const auto emitter = [this, read, event] {
        if (read) {
            emit TransmitStart(event->Filename, event->IP);
        } else {
            emit ReceiveStart(event->Filename, event->IP);
        }
    };
    // The rest of the dispatch, with what the handlers left in the arguments. Until it runs, a
    // copy of the request is still the one being waited for, even once the hold is let go.
    events_.Raise(event, emitter, [this, read, event, port, record] {
        if (record) {
            Dispatch(read, event->Filename, event->IP, port, record);
        }
    });
}

std::shared_ptr<EventHold> TFTPServerCore::HoldEvent() {
    return events_.Hold();
}

qint16 TFTPServerCore::NextTransferNumber() {
    if (TransferCounter > kCounterLimit) {
        TransferCounter = 0;
    }
    return ++TransferCounter;
}

void TFTPServerCore::Dispatch(bool read, const QString& name, const QString& ip, int port,
                              ClientTransfer* request) {
    const QString kind = QLatin1String(read ? kTransmitFormName : kReceiveFormName);
    CancelForm(kind, ip, name, request);
    if (!AdmitTransfer(read, name, ip, port)) {
        request->NoTransfer();
        return;
    }

    TransferForm* form = CreateTransferForm(kind);
    if (!form) {
        request->NoTransfer();
        return;
    }
    form->ID = NextTransferNumber();
    form->TFTP->SetRemoteHost(ip);
    form->TFTP->SetRemotePort(port);
    request->Run(form);
    QString started = name;
    form->Start(started);
}

void TFTPServerCore::CancelForm(const QString& FName, const QString& IP, const QString& File,
                                const ClientTransfer* newer) {
    QList<QPointer<platform::Form>> forms;
    for (platform::Form* f : platform::Forms::Loaded()) {
        forms.append(f);
    }
    const qint64 arrived = newer ? newer->Arrived() : platform::UdpSocketControl::Now();
    for (const QPointer<platform::Form>& f : forms) {
        if (!f || !f->IsLoaded() || f->Name() != FName) {
            continue;
        }
        auto* transfer = qobject_cast<TransferForm*>(f.data());
        if (!transfer || transfer->IP != IP || transfer->Filename != File) {
            continue;
        }
        // What its client sent before the newer request comes first, all of it: a final ACK or
        // final DATA there ends the transfer as it should, not as cancelled.
        transfer->TFTP->TakeArrivedBefore(arrived);
        if (!f || !f->IsLoaded()) {
            continue;
        }
        // A client that asked anew from the very port waits for the newer transfer's answer,
        // which an ERROR from this one would come before.
        const ClientTransfer* older = transfer->Record;
        const bool askedAnew =
            newer && older && older->IP() == newer->IP() && older->Port() == newer->Port();
        transfer->Cancel(!askedAnew);
    }
}

void TFTPServerCore::SentFile(QString Filename, QString IP, bool Error) {
    emit TransmitComplete(Filename, IP, Error);
}

void TFTPServerCore::ReceivedFile(QString Filename, QString IP, bool Error) {
    // Nothing here uses what a handler leaves in the arguments, so a transfer's end never waits
    // for a handler that answers later: holding the transfer loaded meanwhile would let its
    // retry timer or a repeated request report the same transfer a second time.
    auto event = std::make_shared<RaisedEvent>();
    event->Filename = std::move(Filename);
    event->IP = std::move(IP);
    event->Error = Error;
    events_.Raise(event,
                  [this, event] { emit ReceiveComplete(event->Filename, event->IP, event->Error); },
                  {});
}

void TFTPServerCore::UpdateLog(qint16 ID, const QString& MSG) {
    const int row = Log->FindItemData(ID);
    if (row >= 0) {
        Log->SetList(row, ListText(MSG));
    }
}

void TFTPServerCore::ExitSelection_Click() {
    QList<QPointer<platform::Form>> forms;
    for (platform::Form* f : platform::Forms::Loaded()) {
        forms.append(f);
    }
    for (const QPointer<platform::Form>& f : forms) {
        if (f && f->IsLoaded()) {
            f->Unload();
        }
    }
}

TFTPServerCore& TFTPServer() {
    if (!g_main) {
        g_main = g_factory ? g_factory() : new TFTPServerCore;
    }
    if (!g_main->IsLoaded()) {
        g_main->Load();
    }
    return *g_main;
}

bool TFTPServerLoaded() {
    return g_main && g_main->IsLoaded();
}

void SetTFTPServerFactory(std::function<TFTPServerCore*()> factory) {
    g_factory = std::move(factory);
}

void ResetTFTPServer() {
    if (g_main) {
        g_main->Unload();
        delete g_main;
        g_main = nullptr;
    }
}

TFTPServerCore* TFTPServerInstance() {
    return g_main;
}
