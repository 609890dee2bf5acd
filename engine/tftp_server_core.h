#pragma once

#include "engine/event_hold.h"
#include "engine/transfer_log.h"
#include "platform/form.h"
#include "platform/udp_socket_control.h"

#include <QString>

#include <functional>
#include <memory>

class ClientTransfer;
class ClientTransfers;

// The non-visual part of the main window TFTPServer: the listening socket and its dispatcher,
// the transfer list, the transfer counter, and the operations and events through which
// transfers report back. The program's window builds on it.
class TFTPServerCore : public platform::Form {
    Q_OBJECT
public:
    explicit TFTPServerCore(QObject* parent = nullptr);

    platform::UdpSocketControl* TFTP;
    TransferLog* Log;
    qint16 TransferCounter = 0;

    // The port the listening socket binds at load: 69 in the program, a free one in tests.
    static int ListenPort;

    void TFTP_DataArrival(int bytesTotal);
    // Before a matching transfer is cancelled, it takes what arrived on its socket before the
    // newer request (`newer`; none: before now), so that a final ACK or DATA among it ends it as
    // it should.
    void CancelForm(const QString& FName, const QString& IP, const QString& File,
                    const ClientTransfer* newer = nullptr);
    void SentFile(QString Filename, QString IP, bool Error);
    void ReceivedFile(QString Filename, QString IP, bool Error);
    // MSG is a transfer's line, the client's name in it as bytes (see ListText).
    void UpdateLog(qint16 ID, const QString& MSG);
    // Unloads every loaded form in load order.
    virtual void ExitSelection_Click();

    // For a handler of the event now being raised: holds it until the hold is let go (see
    // EventHold). nullptr outside a raise.
    std::shared_ptr<EventHold> HoldEvent();

    // The records of the requests being served, by client address and port.
    ClientTransfers* Clients() const { return clients_; }

signals:
    // A handler that changes an argument changes what the caller goes on with. The caller goes
    // on when the handlers return, or, for a start event that a handler holds (HoldEvent), once
    // the hold is let go.
    void ReceiveStart(QString& Filename, QString& IP);
    void ReceiveComplete(QString& Filename, QString& IP, bool& Error);
    void TransmitStart(QString& Filename, QString& IP);
    void TransmitComplete(QString& Filename, QString& IP, bool& Error);

protected:
    void Form_Load() override;
    void Form_QueryUnload(int& cancel, platform::UnloadMode mode) override;
    void Form_Unload(int& cancel) override;
    // Binds the listening socket; false when the port cannot be had.
    bool BindListener();

private:
    void Dispatch(bool read, const QString& name, const QString& ip, int port,
                  ClientTransfer* request);
    // The number for the next transfer: 1 to 20001, then 1 again.
    qint16 NextTransferNumber();

    EventRaiser events_{this};
    ClientTransfers* clients_;
};

// The main window's default instance: any use of it loads it again when it is not loaded.
TFTPServerCore& TFTPServer();
// Whether the default instance exists and is loaded, without loading it.
bool TFTPServerLoaded();
// The default instance as it is, loaded or not (nullptr before its first use).
TFTPServerCore* TFTPServerInstance();
// The program installs its own window class; without it the default instance is a bare core.
void SetTFTPServerFactory(std::function<TFTPServerCore*()> factory);
// Drops the default instance (tests start each case afresh).
void ResetTFTPServer();
