/*
 * Shared plumbing for the transfer windows. Each transfer owns one UDP socket, a retry timer and a
 * reverse lookup. The helpers here clean and check the requested name, refuse a request, write the
 * transfer's tagged list line, pace progress lines and time resends. Every datagram reaches
 * NoteArrival before a subclass's own handler, so the client record is updated even when that
 * handler ends the transfer. CreateTransferForm picks a registered factory or a built-in kind by
 * form name and loads the result; Release frees what the transfer holds when it unloads.
 */
#include "engine/transfer_form.h"

#include "engine/globals.h"
#include "engine/receive_form.h"
#include "engine/tftp_packets.h"
#include "engine/tftp_server_core.h"
#include "engine/transmit_form.h"

#include <QHash>

const QString TransferForm::kErrInvalidAccess =
    QStringLiteral("TFTP Server Error: Invalid access to ");
const QString TransferForm::kErrReplaced =
    QStringLiteral("TFTP Server Error: replaced by a newer request for this file");

TransferForm::TransferForm(const QString& name, QObject* parent)
    : platform::Form(name, parent), TFTP(new platform::UdpSocketControl(this)),
      Retry_Timer(new platform::Timer(kRetryIntervalMs, false, this)),
      DNS(new platform::DnsControl(this)) {
    // Nobody holds a transfer once it has started: it ends itself by unloading.
    SetDeleteOnUnload(true);
    // Before the handlers of each kind, which may end the transfer on what they take.
    connect(TFTP, &platform::UdpSocketControl::DataArrival, this, &TransferForm::NoteArrival);
    connect(DNS, &platform::DnsControl::Event10, this, &TransferForm::DNS_Event10);
}

bool TransferForm::AnsweredStranger(platform::UdpSocketControl* socket) {
    static const QString kUnknownTransferId = QStringLiteral("Unknown transfer ID");
    constexpr quint16 kCodeUnknownTransferId = 5;
    // A datagram from the transfer's own client is left unread for the caller.
    if (socket->FromRemote()) {
        return false;
    }
    QByteArray datagram;
    socket->GetData(datagram);
    if (TftpPackets::Opcode(datagram) != TftpPackets::kOpError) {
        socket->SendToSender(TftpPackets::BuildError(kCodeUnknownTransferId, kUnknownTransferId));
    }
    return true;
}

void TransferForm::NoteArrival() {
    // Record is a QPointer, so a missing or destroyed record is skipped, and datagrams from
    // strangers never count as hearing the client.
    if (Record && TFTP->FromRemote()) {
        Record->Heard(TFTP->ArrivalTime());
    }
}

QString TransferForm::ClientErrorReason(const QByteArray& error) {
    const TftpPackets::Error e = TftpPackets::ParseError(error);
    // Example: code 2 with text "Access denied" gives "ERROR 2 from the client: Access denied";
    // with no text the line stops after "client".
    QString reason = QStringLiteral("ERROR %1 from the client").arg(e.code);
    if (!e.text.isEmpty()) {
        reason += QStringLiteral(": ") + QString::fromLatin1(e.text);
    }
    return reason;
}

void TransferForm::SendToClient(const QByteArray& packet) {
    TFTP->SendData(packet);
    // Stamps the send time that SentWithinResendGap measures later resends against.
    NoteSent();
    if (Record) {
        Record->Answered();
    }
}

void TransferForm::StartLookup() {
    DNS->SetProperty3(true);
    DNS->Method18(IP);
}

void TransferForm::DNS_Event10(const QString& hostName, const QString& address, int status,
                               const QString& errorText) {
    Q_UNUSED(address);
    Q_UNUSED(errorText);
    // Only status 0 sets the name; any other status leaves DNSName as it was, so lines then show
    // just the address.
    if (status == 0) {
        // Lines carry text as bytes, one character each, the way they carry the client's name.
        DNSName = TransferLineText(hostName);
    }
}

void TransferForm::Refuse(const QByteArray& errorPacket, const QString& listLine,
                          const QString& fileLine) {
    // The ERROR leaves while the socket is still open, before the window unloads; callers return
    // right after Refuse and touch nothing more.
    TFTP->SendData(errorPacket);
    if (!listLine.isEmpty()) {
        TFTPServer().Log->AddItem(ListText(listLine));
    }
    if (!fileLine.isEmpty()) {
        Globals::WriteLog(fileLine);
    }
    Unload();
}

void TransferForm::AddTaggedLine(const QString& text) {
    TransferLog* log = TFTPServer().Log;
    // Numbers start again after 20001: an older line that still carries this one gives it up,
    // so that this transfer's updates reach its own line.
    for (int row = ID != 0 ? log->FindItemData(ID) : -1; row >= 0; row = log->FindItemData(ID)) {
        log->SetItemData(row, 0);
    }
    // Example: with ID 7 still on rows 3 and 10 from older transfers, both are set to 0 first, so
    // FindItemData(7) afterwards finds only the row added here.
    const int row = log->AddItem(ListText(text));
    log->SetItemData(row, ID);
    // Kept in a full list while this transfer runs.
    log->SetLineOwner(row, this);
}

QByteArray TransferForm::RelativePath() const {
    return Filename.toLatin1();
}

bool TransferForm::LeavesRoot() const {
    return platform::LeavesRoot(Globals::RootDirPath(), RelativePath());
}

void TransferForm::StripLeadingDotsAndSeparators() {
    // Counts every leading character in the set, then removes them in one step: "./../boot.bin"
    // becomes "boot.bin" and ".cfg" becomes "cfg".
    qsizetype n = 0;
    while (n < Filename.size() &&
           (Filename[n] == QLatin1Char('.') || Filename[n] == QLatin1Char('\\') ||
            Filename[n] == QLatin1Char('/'))) {
        ++n;
    }
    Filename.remove(0, n);
}

void TransferForm::DropLeadingComma() {
    if (Filename.startsWith(QLatin1Char(','))) {
        Filename.remove(0, 1);
    }
}

bool TransferForm::RefusedOutsideRoot(quint16 code) {
    if (!LeavesRoot()) {
        return false;
    }
    // The same tail goes to the list line and the log file, while the client's ERROR names only
    // the file.
    const QString tail =
        QStringLiteral(" from ") + IP + QStringLiteral(" (outside the root directory)");
    Refuse(TftpPackets::BuildError(code, kErrInvalidAccess + Filename),
           QStringLiteral("Invalid access to ") + Filename + tail,
           kErrInvalidAccess + Filename + tail);
    return true;
}

bool TransferForm::ProgressLineDue() {
    constexpr int kProgressEvery = 50;
    constexpr float kProgressGapSeconds = 0.1f;
    constexpr float kHalfDay = 43200.0f;
    constexpr float kDay = 86400.0f;
    // Example: calls 1 to 50 only count; the 51st resets the count and checks the clock.
    if (PacketCount < kProgressEvery) {
        ++PacketCount;
        return false;
    }
    PacketCount = 0;
    const float now = platform::Clock::SecondsSinceMidnight();
    // After midnight the clock starts again from 0: compare across the day boundary, so a
    // transfer running through midnight still gets at most one line in 0.1 s.
    const float seen = now + kHalfDay < NextLogUpdate ? now + kDay : now;
    if (seen <= NextLogUpdate) {
        return false;
    }
    NextLogUpdate = now + kProgressGapSeconds;
    return true;
}

bool TransferForm::SentWithinResendGap() const {
    // Example: with a copy sent at 10000 ms, a request at 10600 ms falls within the gap, while one
    // at 11200 ms lets the packet go again.
    return lastSentMs_ >= 0 && platform::Clock::MonotonicMs() - lastSentMs_ < kResendGapMs;
}

void TransferForm::NoteSent() {
    lastSentMs_ = platform::Clock::MonotonicMs();
}

void TransferForm::CloseFile() {
    if (FileHandle) {
        platform::CloseHandle(FileHandle);
        // Cleared so that a later call, such as the one in Release, does nothing.
        FileHandle = nullptr;
    }
}

void TransferForm::Release() {
    CloseFile();
    DNS->Method17();
    TFTP->Close();
    // Stopping the timer keeps any retry tick from reaching a transfer that is unloading.
    Retry_Timer->SetEnabled(false);
}

namespace {
QHash<QString, TransferFactory>& factories() {
    // Created on first use by either function below.
    static QHash<QString, TransferFactory> f;
    return f;
}
} // namespace

void RegisterTransferKind(const QString& formName, TransferFactory factory) {
    // Registering a name again replaces its earlier factory.
    factories().insert(formName, std::move(factory));
}

TransferForm* CreateTransferForm(const QString& formName) {
    const auto it = factories().constFind(formName);
    // A registered factory wins; an empty factory, or one returning nullptr, falls back to the
    // built-in kinds, and an unknown name with no factory yields nullptr.
    TransferForm* form = it != factories().constEnd() && *it ? (*it)() : nullptr;
    if (!form && formName == QLatin1String(kTransmitFormName)) {
        form = new TransmitForm;
    }
    if (!form && formName == QLatin1String(kReceiveFormName)) {
        form = new ReceiveForm;
    }
    if (form) {
        // Only a created form is loaded, so the caller always receives it already loaded.
        form->Load();
    }
    return form;
}
