#include "platform/capabilities.h"
#include "platform/shell.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The capability sets and the no-new-privileges flag of a status file of /proc.
QMap<QByteArray, QByteArray> Sets(const QString& statusFile) {
    QFile file(statusFile);
    QMap<QByteArray, QByteArray> sets;
    if (!file.open(QIODevice::ReadOnly)) {
        return sets;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        if (name.startsWith("Cap") || name == "NoNewPrivs") {
            sets.insert(name, line.mid(colon + 1).trimmed());
        }
    }
    return sets;
}

// Binds a UDP socket to the port on every address; the errno of a failure, else 0.
int BindUdp(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    const int result =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace

// Giving up capabilities cannot be undone: this process does it once, in its one test.
class TestCapabilities : public QObject {
    Q_OBJECT
private slots:
    void keepsOnlyWhatItIsToldAndItsProgramsGetNone();
};

void TestCapabilities::keepsOnlyWhatItIsToldAndItsProgramsGetNone() {
    if (::geteuid() != 0) {
        QSKIP("needs root, whose capabilities are to be given up");
    }
    // A network of its own, where port 69 is free whatever the machine runs.
    QCOMPARE(::unshare(CLONE_NEWNET), 0);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray closed = QFile::encodeName(dir.filePath(QStringLiteral("closed.txt")));
    QFile::remove(QString::fromLocal8Bit(closed));
    QCOMPARE(::close(::open(closed.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0000)), 0);
    QCOMPARE(::chown(closed.constData(), 65534, 65534), 0);

    QString error;
    QVERIFY2(platform::KeepOnlyCapabilities({CAP_NET_BIND_SERVICE, CAP_DAC_OVERRIDE}, error),
             qPrintable(error));

    const auto sets = Sets(QStringLiteral("/proc/thread-self/status"));
    QCOMPARE(sets.value("CapEff"), QByteArray("0000000000000402"));
    QCOMPARE(sets.value("CapPrm"), QByteArray("0000000000000402"));
    QCOMPARE(sets.value("CapInh"), QByteArray("0000000000000000"));
    QCOMPARE(sets.value("CapBnd"), QByteArray("0000000000000000"));
    QCOMPARE(sets.value("CapAmb"), QByteArray("0000000000000000"));
    QCOMPARE(sets.value("NoNewPrivs"), QByteArray("1"));

    // What it keeps still works; what it gave up does not.
    QCOMPARE(BindUdp(69), 0);
    const int readable = ::open(closed.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY2(readable >= 0, strerror(errno));
    ::close(readable);
    QCOMPARE(::chown(closed.constData(), 0, 0), -1);
    QCOMPARE(errno, EPERM);
    QCOMPARE(::socket(AF_INET, SOCK_RAW, IPPROTO_UDP), -1);
    QCOMPARE(errno, EPERM);

    // A program it starts, as the Tools menu and the browser launcher do, runs as root with none.
    const QString script = dir.filePath(QStringLiteral("report.sh"));
    const QString report = dir.filePath(QStringLiteral("child-status"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\ncat /proc/self/status > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
    }
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(platform::ShellExecuteA(nullptr, "open", QFile::encodeName(script).constData(),
                                    QFile::encodeName(report).constData(), nullptr,
                                    platform::SW_SHOWNORMAL) > 32);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 30000);
    const auto child = Sets(report);
    for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapBnd", "CapAmb"}) {
        QCOMPARE(child.value(set), QByteArray("0000000000000000"));
    }
    QCOMPARE(child.value("NoNewPrivs"), QByteArray("1"));
}

QTEST_GUILESS_MAIN(TestCapabilities)
#include "tst_capabilities.moc"
