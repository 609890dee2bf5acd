/*
 * Serves a read request. Transmit records the client and starts the reverse lookup; after a yield,
 * ContinueTransmit checks the request, opens the file and sends block 1. Each DATA block is read
 * into Buffer at its file offset, and the next block goes out only when the client ACKs the
 * current one; the retry timer, an older ACK or a repeated request sends the current block again.
 * A short block marks the end. Its ACK, a timeout, a client ERROR, a read failure or a cancel
 * updates the transfer's list line, writes the log file, reports through SentFile and unloads.
 */
#include "engine/transmit_form.h"

#include "engine/globals.h"
#include "engine/ip_range.h"
#include "engine/tftp_packets.h"
#include "engine/tftp_server_core.h"
#include "platform/yield.h"

namespace {

constexpr const char* kCaption = "Sending TFTP File";
constexpr qint16 kCodeUndefined = 0;
constexpr qint16 kCodeNotFound = 1;
constexpr qint16 kCodeAccess = 2;

const QString kErrReceiveOnly =
    QStringLiteral("TFTP Server Error: server is configured for receive only");
const QString kErrNoFile = QStringLiteral("TFTP Error: File does not exist");
const QString kErrTooLarge = QStringLiteral("TFTP Error: File too large for TFTP Protocol");
const QString kErrTimeout =
    QStringLiteral("Quorvane TFTP Server is running, but times out waiting for YOU to ACK data.");
const QString kClosedByRemote = QStringLiteral("Connection closed by remote device.");

} // namespace

TransmitForm::TransmitForm(QObject* parent)
    : TransferForm(QLatin1String(kTransmitFormName), parent) {
    setProperty("Caption", QLatin1String(kCaption));
    connect(TFTP, &platform::UdpSocketControl::DataArrival, this, &TransmitForm::TFTP_DataArrival);
    connect(Retry_Timer, &platform::Timer::Tick, this, &TransmitForm::Retry_Timer_Timer);
}

void TransmitForm::Form_Load() {
    Globals::ResetInactivity();
    // The header's first two bytes hold the DATA opcode for the whole transfer, so SendBlock
    // writes only the block number and the data after them.
    Buffer[0] = 0;
    Buffer[1] = TftpPackets::kOpData;
    // The timer runs from load, but its ticks send nothing until the file is open, since
    // Retry_Timer_Timer sends only with a FileHandle.
    Retry_Timer->SetEnabled(true);
}

void TransmitForm::Form_Unload(int& cancel) {
    Q_UNUSED(cancel);
    Release();
}

void TransmitForm::Transmit(QString& F) {
    Filename = F;
    // IP is taken before the yield, so the lookup started next has an address to resolve.
    IP = TFTP->RemoteHost();
    StartLookup();
    // The lookup may answer while we yield; a repeated request may cancel us meanwhile.
    platform::Yield(this, [this] { ContinueTransmit(); });
}

void TransmitForm::ContinueTransmit() {
    Message = QStringLiteral("Sending ") + Filename + QStringLiteral(" ...");
    // Checks run in a fixed order: receive-only mode, a ':' in the raw name, the client's address
    // range, then the root check, and each refusal comes before anything is opened.
    if (Globals::ReceiveOnly) {
        const QString line = QStringLiteral("Error: ") + Filename +
                             QStringLiteral(" requested from ") + IP +
                             QStringLiteral(", but server is configured for Receive Only");
        Refuse(TftpPackets::BuildError(kCodeAccess, kErrReceiveOnly), line, line);
        return;
    }
    if (Filename.contains(QLatin1Char(':'))) {
        Refuse(TftpPackets::BuildError(kCodeAccess, kErrInvalidAccess + Filename),
               QStringLiteral("Invalid access to ") + Filename + QStringLiteral(" from ") + IP,
               kErrInvalidAccess + Filename + QStringLiteral(" from ") + IP);
        return;
    }
    // The address-range line shows the name with dots and separators stripped but a leading comma
    // still there; the root check and every later step use the fully cleaned name.
    StripLeadingDotsAndSeparators();
    if (!IPAllowed(IP)) {
        const QString line = QStringLiteral("Error: ") + Filename +
                             QStringLiteral(" requested from ") + IP +
                             QStringLiteral(", but client IP address (") + IP +
                             QStringLiteral(") is outside security address range.");
        Refuse(TftpPackets::BuildError(kCodeAccess, kErrInvalidAccess + Filename), line, line);
        return;
    }
    DropLeadingComma();
    if (RefusedOutsideRoot(kCodeAccess)) {
        return;
    }
    const QByteArray root = Globals::RootDirPath();
    const QString client = TFTP->RemoteHost();
    // A name that matches no plain file below the root is answered with code 1 here rather than
    // through an open failure.
    if (platform::CountPlainFilesBeneath(root, RelativePath(), 1) == 0) {
        const QString line = QStringLiteral("TFTP Error from ") + client +
                             QStringLiteral(" requesting ") + Filename +
                             QStringLiteral(" : File does not exist");
        Refuse(TftpPackets::BuildError(kCodeNotFound, kErrNoFile), line, line);
        return;
    }
    OpenReadFile();
    if (FileHandle == platform::INVALID_HANDLE_VALUE) {
        const platform::DWORD error = platform::GetLastError();
        // Reset so that Release's CloseFile never closes the invalid handle.
        FileHandle = nullptr;
        const QString reason = error == platform::ERROR_SHARING_VIOLATION
                                   ? QStringLiteral("Sharing Violation")
                                   : QStringLiteral("File Open Error %1").arg(error);
        const QString line = QStringLiteral("TFTP Error from ") + client +
                             QStringLiteral(" requesting ") + Filename + QStringLiteral(" : ") +
                             reason;
        Refuse(TftpPackets::BuildError(kCodeAccess, QStringLiteral("TFTP Error: ") + reason), line,
               line);
        return;
    }
    platform::DWORD high = 0;
    FileSize = platform::GetFileSize(FileHandle, &high);
    // high holds the upper 32 bits of the size, so any file of 4 GiB or more is refused along with
    // files above kMaxFileSize.
    if (high > 0 || FileSize > kMaxFileSize) {
        CloseFile();
        const QString line = QStringLiteral("TFTP Error from ") + client +
                             QStringLiteral(" requesting ") + Filename +
                             QStringLiteral(" : File too large for TFTP Protocol");
        Refuse(TftpPackets::BuildError(kCodeNotFound, kErrTooLarge), line, line);
        return;
    }
    // DNSName is whatever the lookup has given by now, possibly still empty.
    const QString start = QStringLiteral("Sending ") + Filename + QStringLiteral(" to ") + DNSName +
                          QStringLiteral(" (") + IP + QStringLiteral(")");
    AddTaggedLine(start);
    Globals::WriteLog(start);
    TFTP->SetLocalPort(0);
    TFTP->Bind(0);
    BlockNumber = 1;
    LastBlockSent = false;
    Globals::ResetInactivity();
    SendBlock();
}

void TransmitForm::OpenReadFile() {
    // Only what everybody may read is handed to a client, who has no login.
    FileHandle = platform::OpenPublicFileBeneath(Globals::RootDirPath(), RelativePath(),
                                                 platform::FILE_SHARE_READ,
                                                 platform::FILE_FLAG_SEQUENTIAL_SCAN);
}

void TransmitForm::SendBlock() {
    if (TFTP->State() == platform::UdpSocketControl::sckClosed) {
        QString reason = kClosedByRemote;
        Abort(reason);
        return;
    }
    // Example: block 3 starts at 2 × kBlockSize.
    const qint64 offset = qint64(BlockNumber - 1) * TftpPackets::kBlockSize;
    // Sequential blocks find the pointer already in place; a resend finds it one block further on
    // and seeks back.
    if (platform::SetFilePointer(FileHandle, 0, nullptr, platform::FILE_CURRENT) !=
        platform::DWORD(offset)) {
        platform::SetFilePointer(FileHandle, platform::LONG(offset), nullptr, platform::FILE_BEGIN);
    }
    platform::DWORD n = 0;
    if (!platform::ReadFile(FileHandle, Buffer + TftpPackets::kHeaderSize, TftpPackets::kBlockSize,
                            &n, nullptr)) {
        // A short block now would pass the file off as ended there: the transfer fails instead.
        FailTransmit(platform::ErrnoText(platform::LastErrno()));
        return;
    }
    if (n == platform::DWORD(TftpPackets::kBlockSize)) {
        // Example: block 300 goes out as bytes 1 and 44.
        Buffer[2] = char(BlockNumber / 256);
        Buffer[3] = char(BlockNumber % 256);
        // Other transfers and this window's own events may run before the block leaves; what
        // goes out is the buffer as it then stands. A send already waiting takes the block now
        // due, so a block asked for twice in that time still leaves once.
        if (!sendQueued_) {
            sendQueued_ = true;
            platform::Yield(this, [this] {
                sendQueued_ = false;
                // The short block went out meanwhile: the full one in the buffer is answered.
                if (!LastBlockSent) {
                    SendToClient(QByteArray::fromRawData(Buffer, TftpPackets::kFullDataPacket));
                }
            });
        }
        return;
    }
    // Any short read, 0 bytes included, is the last block: a file of exactly two blocks ends with
    // an empty block 3.
    LastBlockSent = true;
    // Built as a packet of its own with n data bytes, and LastBlockLength keeps n for BytesSent.
    LastPacket = TftpPackets::BuildData(BlockNumber, QByteArray(Buffer + 4, int(n)));
    LastBlockLength = qint32(n);
    SendToClient(LastPacket);
}

void TransmitForm::AnswerRepeatedRequest() {
    // A repeated request within a second of the last copy is ignored.
    if (!SentWithinResendGap()) {
        SendBlock();
    }
}

void TransmitForm::FailTransmit(const QString& reason) {
    SendError(kCodeUndefined, reason);
    QString line = QStringLiteral("Error sending ") + Filename + QStringLiteral(" to ") + DNSName +
                   QStringLiteral(" (") + IP + QStringLiteral("), ") + QString::number(BytesSent) +
                   QStringLiteral(" bytes : ") + TransferLineText(reason);
    Abort(line);
}

void TransmitForm::SendError(qint16 code, const QString& text) {
    TFTP->SendData(TftpPackets::BuildError(quint16(code), text));
}

QString TransmitForm::ProgressLine() const {
    // Example: 1024 of 4096 bytes gives "(25%)"; below 0.5 % the number is left out, giving "(%)".
    const double percent = double(BytesSent) / double(FileSize) * 100.0;
    const qint64 rounded = qRound64(percent);
    return QStringLiteral("Sending ") + Filename + QStringLiteral(" to ") + DNSName +
           QStringLiteral(" (") + IP + QStringLiteral("), ") + QString::number(BytesSent) +
           QStringLiteral(" bytes (") + (rounded == 0 ? QString() : QString::number(rounded)) +
           QStringLiteral("%)");
}

void TransmitForm::TFTP_DataArrival(int bytesTotal) {
    Q_UNUSED(bytesTotal);
    // Strangers are answered and dropped before the client's datagram is read.
    if (AnsweredStranger(TFTP)) {
        return;
    }
    if (!TFTP->GetData(datagram_)) {
        QString reason = QStringLiteral("Transmit error while sending to ") + IP +
                         QStringLiteral(" : ") + TransferLineText(TFTP->LastErrorText());
        Abort(reason);
        return;
    }
    // A datagram too short for an opcode and block number is ignored and leaves the retry state
    // alone.
    if (datagram_.size() < TftpPackets::kHeaderSize) {
        return;
    }
    if (TftpPackets::Opcode(datagram_) == TftpPackets::kOpError) {
        // The client ends the transfer (RFC 1350, section 7): nothing more goes to it.
        QString line = QStringLiteral("Error sending ") + Filename + QStringLiteral(" to ") +
                       DNSName + QStringLiteral(" (") + IP + QStringLiteral("), ") +
                       QString::number(BytesSent) + QStringLiteral(" bytes : ") +
                       ClientErrorReason(datagram_);
        Abort(line);
        return;
    }
    // Every datagram from the client except an ERROR counts towards the progress check, and
    // FileSize > 0 keeps the percentage from dividing by zero.
    if (ProgressLineDue() && FileSize > 0) {
        TFTPServer().UpdateLog(ID, ProgressLine());
    }
    // Only an ACK that moves the transfer is a sign of life: were anything else one (a stuck
    // client repeating an older ACK), the client could keep the transfer from ever timing out.
    if (TftpPackets::Opcode(datagram_) != TftpPackets::kOpAck) {
        return;
    }
    const int acked = TftpPackets::BlockOf(datagram_);
    // Example: with block 4 out, ACK 4 counts its bytes and sends block 5, ACK 3 resends block 4
    // at most once a second, and a later ACK other than kLastBlockNumber is ignored.
    if (acked == BlockNumber) {
        RetryCount = 0;
        // Restarting puts the next tick a full retry interval after this ACK.
        Retry_Timer->Restart();
        // Only the client's word for the block out now counts it as delivered.
        if (LastBlockSent) {
            BytesSent += LastBlockLength;
            FinishTransmit();
            return;
        }
        BytesSent += TftpPackets::kBlockSize;
        BlockNumber = acked + 1;
        // The new block has not left yet, so the resend gap cannot hold back its first copy.
        NoteNewPacket();
        SendBlock();
    } else if (acked == kLastBlockNumber) {
        FinishTransmit();
    } else if (acked < BlockNumber && !SentWithinResendGap()) {
        // The client missed the block out now. Answering every copy of its ACK would multiply
        // each duplicate into a stream of blocks: one copy a second at most, and a send that
        // still waits in its yield takes the request along.
        SendBlock();
    }
}

void TransmitForm::Retry_Timer_Timer() {
    // Example: ticks 1 to 3 without a moving ACK resend the block; the 4th, about 26 s (4 × 6.5 s)
    // after the last moving ACK, ends the transfer.
    if (RetryCount <= 2) {
        ++RetryCount;
        // Before the file is open there is nothing to send, though the tick still counts.
        if (FileHandle) {
            SendBlock();
        }
        return;
    }
    SendError(kCodeUndefined, kErrTimeout);
    const QString line = QStringLiteral("Timeout error sending ") + Filename +
                         QStringLiteral(" from ") + DNSName + QStringLiteral(" (") + IP +
                         QStringLiteral("), ") + QString::number(BytesSent) +
                         QStringLiteral(" bytes");
    TFTPServer().UpdateLog(ID, line);
    Globals::WriteLog(line);
    // Every failed end in this file passes true to SentFile; only FinishTransmit passes false.
    TFTPServer().SentFile(Filename, IP, true);
    Unload();
}

void TransmitForm::FinishTransmit() {
    // Stopped first so that no tick resends while the window ends.
    Retry_Timer->SetEnabled(false);
    const QString line = QStringLiteral("Sent ") + Filename + QStringLiteral(" to ") + DNSName +
                         QStringLiteral(" (") + IP + QStringLiteral("), ") +
                         QString::number(BytesSent) + QStringLiteral(" bytes");
    TFTPServer().UpdateLog(ID, line);
    Globals::WriteLog(line);
    TFTPServer().SentFile(Filename, IP, false);
    Unload();
}

void TransmitForm::Abort(QString& Reason) {
    // The reason goes word for word to both the list line and the log file.
    TFTPServer().UpdateLog(ID, Reason);
    Globals::WriteLog(Reason);
    TFTPServer().SentFile(Filename, IP, true);
    Unload();
}

void TransmitForm::Cancel(bool tellClient) {
    if (tellClient) {
        // A client that asked anew from its own port gets no ERROR.
        SendError(kCodeUndefined, kErrReplaced);
    }
    const QString bytes = QString::number(BytesSent) + QStringLiteral(" bytes");
    TFTPServer().UpdateLog(ID, QStringLiteral("Timeout error sending ") + Filename +
                                   QStringLiteral(" to ") + DNSName + QStringLiteral(" (") + IP +
                                   QStringLiteral("), ") + bytes);
    // The log-file line leaves out the host name that the list line carries.
    Globals::WriteLog(QStringLiteral("Timeout error sending ") + Filename + QStringLiteral(" to ") +
                      IP + QStringLiteral(", ") + bytes);
    TFTPServer().SentFile(Filename, IP, true);
    Unload();
}
