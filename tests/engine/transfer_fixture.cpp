/*
 * Sets up and tears down a TFTP server core for end-to-end tests: the registry, log file and root
 * directory go into temporary folders, the globals are reset, and a loopback client socket plays
 * the TFTP client. Every send records the time it was sent in sentAt_. The arrival-stamp hook
 * installed in the constructor gives a datagram any stamp queued for its bytes by
 * arrivesJustBefore, and otherwise the system time. receive records the sender's port in lastPort,
 * so sendToTransfer and ack reach the transfer's own port. settle pumps Qt events and virtual time
 * together, so the server acts on what was sent.
 */
#include "transfer_fixture.h"

#include "engine/globals.h"
#include "engine/ip_range.h"
#include "platform/dns_control.h"
#include "platform/registry.h"
#include "platform/win_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QTest>

TransferFixture::TransferFixture() {
    // The variable must be set before the registry is reopened, so that the reopened registry
    // lives in the work folder.
    qputenv("QUORVANE_REGISTRY", work.filePath(QStringLiteral("registry.sqlite3")).toLocal8Bit());
    RegistryReopenForTests();
    time = std::make_unique<platform::VirtualTime>();
    // No name unless a test gives one, so lines do not depend on the machine's resolver.
    platform::DnsControl::SetResolverForTests([](const QString&) { return QString(); });
    Globals::RootDir = rootDir.path();
    Globals::ReceiveOnly = false;
    Globals::TransmitOnly = false;
    Globals::Logging = true;
    Globals::LogFile = work.filePath(QStringLiteral("transfers.log"));
    // Very large limits, so inactivity and remaining-time checks never end a test.
    Globals::InactivityMinutes = 9900000;
    Globals::MinutesRemaining = 9900000;
    IPRanges().Clear();
    // Stamps are keyed by the datagram's exact bytes and each is taken once, oldest first; with
    // none queued, the system time stands.
    platform::UdpSocketControl::SetArrivalStampsForTests(
        [this](const QByteArray& datagram, qint64 systemTime) {
            const auto it = stamps_.find(datagram);
            return it == stamps_.end() || it->isEmpty() ? systemTime : it->takeFirst();
        });
    // Port 0 lets the system pick a free port; the port actually bound is read back.
    TFTPServerCore::ListenPort = 0;
    serverPort = quint16(TFTPServer().TFTP->LocalPort());
    client.bind(QHostAddress::LocalHost, 0);
    // The client socket is the context object, so these connections drop when the fixture's socket
    // is destroyed.
    QObject::connect(
        &TFTPServer(), &TFTPServerCore::TransmitComplete, &client,
        [this](QString& f, QString& ip, bool& e) {
            events << QStringLiteral("TransmitComplete %1 %2 %3").arg(f, ip, e ? "true" : "false");
        });
    QObject::connect(
        &TFTPServer(), &TFTPServerCore::ReceiveComplete, &client,
        [this](QString& f, QString& ip, bool& e) {
            events << QStringLiteral("ReceiveComplete %1 %2 %3").arg(f, ip, e ? "true" : "false");
        });
}

TransferFixture::~TransferFixture() {
    // The server is stopped and reset, and events settle, before the hook is cleared; the hook
    // captures this, so it must go before the members it reads.
    TFTPServer().ExitSelection_Click();
    ResetTFTPServer();
    settle();
    platform::UdpSocketControl::SetArrivalStampsForTests({});
    time.reset();
    IPRanges().Clear();
}

void TransferFixture::writeFile(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    // The parent folders are made first, so names with subfolders work; a failed open writes
    // nothing and reports nothing.
    QDir().mkpath(QFileInfo(f).absolutePath());
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
    }
}

QByteArray TransferFixture::readFile(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray TransferFixture::request(int opcode, const QByteArray& name, const QByteArray& mode) {
    QByteArray d;
    // For example, request(1, "f.bin") gives 00 01 'f.bin' 00 'octet' 00; the opcode fills a
    // single byte.
    d.append('\0').append(char(opcode)).append(name).append('\0').append(mode).append('\0');
    return d;
}

void TransferFixture::sendRequest(int opcode, const QByteArray& name) {
    sendTo(serverPort, request(opcode, name));
    settle();
}

void TransferFixture::sendTo(quint16 port, const QByteArray& datagram) {
    // A later send of the same bytes overwrites the time, so arrivesJustBefore measures from the
    // most recent one.
    sentAt_.insert(datagram, platform::UdpSocketControl::Now());
    client.writeDatagram(datagram, QHostAddress::LocalHost, port);
}

void TransferFixture::arrivesJustBefore(const QByteArray& datagram, const QByteArray& later) {
    // The stamp is one tick before `later` was sent; if `later` was never sent, the hash's default
    // of 0 makes it -1.
    stamps_[datagram].append(sentAt_.value(later) - 1);
}

void TransferFixture::newClientPort() {
    client.close();
    client.bind(QHostAddress::LocalHost, 0);
}

void TransferFixture::sendToTransfer(const QByteArray& datagram) {
    sendTo(lastPort, datagram);
    settle();
}

void TransferFixture::ack(int block) {
    // Big-endian block number: block 300 gives bytes 1 and 44.
    const char a[4] = {0, 4, char(block / 256), char(block % 256)};
    sendToTransfer(QByteArray(a, 4));
}

QByteArray TransferFixture::data(int block, const QByteArray& bytes) {
    QByteArray d;
    d.append('\0').append('\3').append(char(block / 256)).append(char(block % 256)).append(bytes);
    return d;
}

QByteArray TransferFixture::receive(bool* ok, int waitMs) {
    // Polls in 2 ms real-time waits until a datagram is pending or waitMs runs out.
    for (int waited = 0; !client.hasPendingDatagrams() && waited < waitMs; waited += 2) {
        QTest::qWait(2);
    }
    if (!client.hasPendingDatagrams()) {
        if (ok) {
            *ok = false;
        }
        return {};
    }
    const QNetworkDatagram d = client.receiveDatagram();
    // Every received datagram moves lastPort, so later sends follow whichever port answered last.
    lastPort = quint16(d.senderPort());
    if (ok) {
        *ok = true;
    }
    return d.data();
}

QByteArray TransferFixture::fetchRest(QByteArray packet, int* blocks) {
    QByteArray file;
    int count = 0;
    for (;;) {
        file += packet.mid(4);
        ++count;
        // A full DATA is 4 header bytes plus 512, so anything under 516 bytes is the last block; a
        // 700-byte file arrives as 516 bytes, then 192.
        const int block = quint8(packet[2]) * 256 + quint8(packet[3]);
        const bool last = packet.size() < 516;
        const char a[4] = {0, 4, char(block / 256), char(block % 256)};
        // The ACK goes straight from the socket with no settle; the server runs while the loop
        // below processes events for up to 2000 ms of real time.
        client.writeDatagram(QByteArray(a, 4), QHostAddress::LocalHost, lastPort);
        if (last) {
            break;
        }
        QElapsedTimer wait;
        wait.start();
        while (!client.hasPendingDatagrams() && wait.elapsed() < 2000) {
            QCoreApplication::processEvents();
        }
        // If nothing comes, the bytes gathered so far are returned and the count covers only those
        // blocks.
        if (!client.hasPendingDatagrams()) {
            break;
        }
        packet = client.receiveDatagram().data();
    }
    settle();
    if (blocks) {
        *blocks = count;
    }
    return file;
}

bool TransferFixture::silent(int waitMs) {
    settle(waitMs);
    return !client.hasPendingDatagrams();
}

void* TransferFixture::arrange(const QString& setup) {
    if (setup == QLatin1String("receiveOnly")) {
        Globals::ReceiveOnly = true;
    } else if (setup == QLatin1String("transmitOnly")) {
        Globals::TransmitOnly = true;
    } else if (setup == QLatin1String("ranges")) {
        IPRange r;
        r.SetStartIP(QStringLiteral("10.0.0.1"));
        r.SetEndIP(QStringLiteral("10.0.0.9"));
        IPRanges().Add(r);
    } else if (setup == QLatin1String("writer")) {
        // Only "writer" returns a handle; the other setups return nullptr, and an unknown name
        // changes nothing.
        return platform::CreateFileBeneath(root().toLatin1(), "a.bin", platform::GENERIC_WRITE,
                                           platform::FILE_SHARE_READ, platform::OPEN_EXISTING, 0);
    }
    return nullptr;
}

QStringList TransferFixture::listLines() const {
    QStringList lines;
    const TransferLog* log = TFTPServer().Log;
    for (int i = 0; i < log->ListCount(); ++i) {
        lines << log->List(i);
    }
    return lines;
}

QList<qint32> TransferFixture::listTags() const {
    QList<qint32> tags;
    const TransferLog* log = TFTPServer().Log;
    for (int i = 0; i < log->ListCount(); ++i) {
        tags << log->ItemData(i);
    }
    return tags;
}

QStringList TransferFixture::logLines() const {
    QFile f(Globals::LogFile);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) {
        return out;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        // A trailing carriage return is dropped so that CRLF files compare cleanly; the text after
        // the first " :" is kept.
        const QString text = QString::fromLatin1(line).chopped(line.endsWith('\r') ? 1 : 0);
        const qsizetype mark = text.indexOf(QLatin1String(" :"));
        out << (mark < 0 ? text : text.mid(mark + 2));
    }
    return out;
}

void TransferFixture::settle(int ms) {
    // With the default 20 ms, this runs ten rounds of a 2 ms real wait followed by a virtual-time
    // settle; ms of 0 or less does nothing.
    for (int i = 0; i < ms; i += 2) {
        QTest::qWait(2);
        platform::VirtualTime::Settle();
    }
}

// Reads Linux's /proc/self/fd, where each open descriptor has one entry.
int TransferFixture::openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

int TransferFixture::openFilesBeneath(const QString& folder) {
    // The trailing slash keeps the folder itself, and siblings whose names start the same way,
    // from matching.
    const QString inside = QDir(folder).canonicalPath() + QLatin1Char('/');
    int count = 0;
    // Each entry is a link to what the descriptor has open; an open file's link is not broken,
    // so it is listed among the files.
    const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd"))
                                  .entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& fd : fds) {
        if (fd.symLinkTarget().startsWith(inside)) {
            ++count;
        }
    }
    return count;
}
