/*
 * Tests a Windows-style file API that works on POSIX paths: CreateFileBeneath, DeleteFileBeneath,
 * OpenPublicFileBeneath and CountPlainFilesBeneath act only on names under a given root, and
 * ReadFile, WriteFile, SetFilePointer, GetFileSize, CloseHandle and ErrorMessageText work on the
 * handles and codes they return. initTestCase builds one shared root beside an "outside"
 * directory, with plain files, hidden files, links in and out, a fifo, a socket and possibly a
 * device node. Most tests then open, count or delete names in that root and check the handle and
 * GetLastError. Each test removes the files it adds, because the later plain-file counts assume
 * the fixture is exactly as initTestCase left it.
 */
#include "platform/win_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;

namespace {

// Open flags shared by most opens here; only their combination is passed, so the tests do not
// depend on either flag meaning anything in particular.
constexpr DWORD kSequential = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;

// A failed QVERIFY or QCOMPARE here returns only from this helper, so a caller goes on after a
// write that failed.
void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

// A file that cannot be opened reads as the marker text, so a missing file never compares equal to
// empty or expected contents.
QByteArray ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Reads what is left of an open file, in blocks as the read transfer does.
QByteArray ReadRest(HANDLE file) {
    QByteArray all;
    char block[512];
    DWORD got = 0;
    // Stops on a failed read or on a successful read of zero bytes, which is how end of file
    // shows, so the result is everything from the current position to the end.
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
        all.append(block, got);
    return all;
}

// Counts the entries of /proc/self/fd, which on Linux lists the process's open descriptors; only
// differences between two counts are used.
int OpenDescriptors() {
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and later tests rely on earlier
// ones having cleaned up the shared root.
class TestWinFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void shareModes_data();
    void shareModes();
    void readOnlyFile();
    void publicOpenNeedsTheOthersReadBit_data();
    void publicOpenNeedsTheOthersReadBit();
    void confinement_data();
    void confinement();
    void refusedOpens_data();
    void refusedOpens();
    void plainFileCount_data();
    void plainFileCount();
    void deleteIsLiteral();
    void dispositions();
    void positionReadAndWrite();
    void sizeHalvesOfLargeFile();
    void handlesAreChecked();
    void descriptorsReleased();
    void plainPathsUseBothSeparators();
    void errorTexts_data();
    void errorTexts();

private:
    // Maps a short kind name to one fixed set of access, share mode and disposition, so data rows
    // can name an open without spelling out the flags.
    HANDLE OpenAs(const QByteArray& kind, const QByteArray& name);
    QString RootPath(const QString& name) const { return root_ + QLatin1Char('/') + name; }

    // Owns the whole fixture and deletes it when the test object is destroyed.
    QTemporaryDir base_;
    // The root that every *Beneath call in the shared tests is confined to.
    QString root_;
    // Sibling of the root holding secret.txt; any change to it or read of it through the root
    // shows that a name escaped.
    QString outside_;
    // The root in the 8-bit local encoding, which is the form the API takes.
    QByteArray rootBytes_;
};

// Builds the fixture once for all tests; every data row below assumes these exact names and
// contents.
void TestWinFile::initTestCase() {
    QVERIFY(base_.isValid());
    root_ = base_.filePath(QStringLiteral("root"));
    outside_ = base_.filePath(QStringLiteral("outside"));
    rootBytes_ = root_.toLocal8Bit();
    QVERIFY(QDir().mkpath(root_ + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(outside_));
    WriteText(outside_ + QStringLiteral("/secret.txt"), "secret");

    // Plain files: a.txt, b.txt, ab.bin, a*b, axb and the link linkin.
    WriteText(RootPath(QStringLiteral("a.txt")), "alpha");
    WriteText(RootPath(QStringLiteral("b.txt")), "bravo");
    WriteText(RootPath(QStringLiteral("ab.bin")), "x");
    WriteText(RootPath(QStringLiteral("a*b")), "star");
    WriteText(RootPath(QStringLiteral("axb")), "ex");
    WriteText(RootPath(QStringLiteral(".hidden")), "hidden");
    WriteText(RootPath(QStringLiteral("sub/inner.txt")), "inner");
    WriteText(RootPath(QStringLiteral("sub/.hid")), "hid");
    const QByteArray r = rootBytes_;
    // linkin is relative and stays inside, linkout and linkdirout are relative and leave the root,
    // and absin is absolute even though it points back inside.
    QCOMPARE(::symlink("a.txt", r + "/linkin"), 0);
    QCOMPARE(::symlink("../outside/secret.txt", r + "/linkout"), 0);
    QCOMPARE(::symlink("../outside", r + "/linkdirout"), 0);
    QCOMPARE(::symlink(r + "/a.txt", r + "/absin"), 0);
    // The fifo has no writer, so a real open for reading would block; the tests expect it to be
    // refused before that.
    QCOMPARE(::mkfifo(r + "/fifo", 0644), 0);

    const QByteArray socketPath = r + "/sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the path and its terminating zero, so the path must be strictly
    // shorter than the array.
    QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
    qstrcpy(address.sun_path, socketPath.constData());
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(s >= 0);
    // bind creates the socket node in the root; closing the socket leaves that node on disk for
    // the tests.
    QCOMPARE(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
    // A device node needs CAP_MKNOD; without it the cases that name it still hold.
    if (::mknod(r + "/dev", S_IFCHR | 0666, makedev(1, 3)) != 0)
        qInfo("no device node in the fixture: %s", strerror(errno));
}

// "write" uses OPEN_ALWAYS and so creates a missing file, while "replace" uses CREATE_ALWAYS and
// truncates; both share only reading.
HANDLE TestWinFile::OpenAs(const QByteArray& kind, const QByteArray& name) {
    if (kind == "read")
        return CreateFileBeneath(rootBytes_, name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                 kSequential);
    if (kind == "read sharing write")
        return CreateFileBeneath(rootBytes_, name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, kSequential);
    if (kind == "write")
        return CreateFileBeneath(rootBytes_, name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                                 kSequential);
    if (kind == "replace")
        return CreateFileBeneath(rootBytes_, name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                 kSequential);
    // qFatal aborts the whole test run, so a misspelt kind in a data row cannot pass quietly.
    qFatal("unknown open kind");
}

// Each row opens s.txt with the first kind, keeps it open, and tries the second kind on
// secondName; error is the code expected from that second try, ERROR_SUCCESS meaning it succeeds.
void TestWinFile::shareModes_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("secondName");
    QTest::addColumn<uint>("error");

    QTest::newRow("readers share")
        << QByteArray("read") << QByteArray("read") << QByteArray("s.txt") << uint(ERROR_SUCCESS);
    QTest::newRow("reader refuses writer") << QByteArray("read") << QByteArray("write")
                                           << QByteArray("s.txt") << uint(ERROR_SHARING_VIOLATION);
    QTest::newRow("reader refuses replacing")
        << QByteArray("read") << QByteArray("replace") << QByteArray("s.txt")
        << uint(ERROR_SHARING_VIOLATION);
    QTest::newRow("writer refuses reader") << QByteArray("write") << QByteArray("read")
                                           << QByteArray("s.txt") << uint(ERROR_SHARING_VIOLATION);
    QTest::newRow("writer refuses writer") << QByteArray("write") << QByteArray("write")
                                           << QByteArray("s.txt") << uint(ERROR_SHARING_VIOLATION);
    QTest::newRow("reader refuses delete") << QByteArray("read") << QByteArray("delete")
                                           << QByteArray("s.txt") << uint(ERROR_SHARING_VIOLATION);
    QTest::newRow("writer refuses delete") << QByteArray("write") << QByteArray("delete")
                                           << QByteArray("s.txt") << uint(ERROR_SHARING_VIOLATION);
    // s-link is a link to s.txt, so this row expects sharing to be decided by the file reached and
    // not by the name used.
    QTest::newRow("same file through a link")
        << QByteArray("read") << QByteArray("write") << QByteArray("s-link")
        << uint(ERROR_SHARING_VIOLATION);
    // A reader that lets writers in is admitted next to a writer that lets readers in.
    QTest::newRow("writer admits write-sharing reader")
        << QByteArray("write") << QByteArray("read sharing write") << QByteArray("s.txt")
        << uint(ERROR_SUCCESS);
    QTest::newRow("write-sharing reader admits writer")
        << QByteArray("read sharing write") << QByteArray("write") << QByteArray("s.txt")
        << uint(ERROR_SUCCESS);
}

// s.txt and s-link are created afresh for every row, because a delete row removes the file on its
// second try.
void TestWinFile::shareModes() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, secondName);
    QFETCH(uint, error);

    const QString path = RootPath(QStringLiteral("s.txt"));
    WriteText(path, "shared contents");
    // symlink fails if the name exists, so any link left by an earlier row is removed first.
    QFile::remove(RootPath(QStringLiteral("s-link")));
    QCOMPARE(::symlink("s.txt", RootPath(QStringLiteral("s-link")).toLocal8Bit()), 0);

    // A successful delete yields no handle, so it is reported as nullptr, which is neither a valid
    // handle to close nor INVALID_HANDLE_VALUE.
    auto attempt = [&]() -> HANDLE {
        if (second == "delete")
            return DeleteFileBeneath(rootBytes_, secondName) ? nullptr : INVALID_HANDLE_VALUE;
        return OpenAs(second, secondName);
    };

    HANDLE held = OpenAs(first, "s.txt");
    QVERIFY(held != INVALID_HANDLE_VALUE);
    HANDLE other = attempt();
    if (error == ERROR_SUCCESS) {
        QVERIFY(other != INVALID_HANDLE_VALUE);
        // Only a real handle is closed; nullptr stands for a delete that succeeded.
        if (other)
            QVERIFY(CloseHandle(other));
    } else {
        QCOMPARE(other, INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), DWORD(error));
        // A refused open or delete must leave the file as it was: a refused replace does not
        // truncate it and a refused delete does not remove it.
        QCOMPARE(ReadText(path), QByteArray("shared contents"));
    }
    QVERIFY(CloseHandle(held));

    // Once the first handle is closed nothing stands in the way.
    other = attempt();
    QVERIFY(other != INVALID_HANDLE_VALUE);
    if (other)
        QVERIFY(CloseHandle(other));
    QFile::remove(path);
    QFile::remove(RootPath(QStringLiteral("s-link")));
}

// Checks that a file with no write bit set cannot be written, replaced or deleted through the API,
// but can still be read.
void TestWinFile::readOnlyFile() {
    const QString path = RootPath(QStringLiteral("ro.txt"));
    WriteText(path, "keep me");
    QCOMPARE(::chmod(path.toLocal8Bit(), 0444), 0);
    // The test must run as root: the kernel would then allow these writes and this delete, so each
    // refusal below can only come from the API's own check of the mode bits.
    QCOMPARE(::geteuid(), uid_t(0)); // root would pass any permission check of the kernel

    QVERIFY(!DeleteFileBeneath(rootBytes_, "ro.txt"));
    QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    // Both write kinds must fail before anything is truncated, which the read-back of the contents
    // below confirms.
    for (const QByteArray kind : {"write", "replace"}) {
        QCOMPARE(OpenAs(kind, "ro.txt"), INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    }
    QCOMPARE(ReadText(path), QByteArray("keep me"));

    HANDLE reader = OpenAs("read", "ro.txt");
    QVERIFY(reader != INVALID_HANDLE_VALUE);
    QCOMPARE(ReadRest(reader), QByteArray("keep me"));
    QVERIFY(CloseHandle(reader));

    // Any one write bit makes it writable again.
    QCOMPARE(::chmod(path.toLocal8Bit(), 0464), 0);
    QVERIFY(DeleteFileBeneath(rootBytes_, "ro.txt"));
}

// Each row gives a file mode, whether the file is reached through a link, and whether
// OpenPublicFileBeneath should open it.
void TestWinFile::publicOpenNeedsTheOthersReadBit_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("opens");
    QTest::newRow("644") << 0644 << false << true;
    QTest::newRow("444") << 0444 << false << true;
    // 0604 opens and 0640 does not, so only the others-read bit 0004 counts; the owner and group
    // bits do not stand in for it.
    QTest::newRow("604: others only") << 0604 << false << true;
    QTest::newRow("600") << 0600 << false << false;
    QTest::newRow("640: group, not others") << 0640 << false << false;
    QTest::newRow("622: others write, not read") << 0622 << false << false;
    QTest::newRow("644 through a link") << 0644 << true << true;
    QTest::newRow("600 through a link") << 0600 << true << false;
}

// Checks that OpenPublicFileBeneath admits a file only when others may read it, while
// CreateFileBeneath opens the same file regardless.
void TestWinFile::publicOpenNeedsTheOthersReadBit() {
    QFETCH(int, mode);
    QFETCH(bool, throughLink);
    QFETCH(bool, opens);
    const QString path = RootPath(QStringLiteral("private.txt"));
    // The guard removes both names on every exit, including a failed QVERIFY, so the next row's
    // symlink call does not find to-private already there.
    const auto cleanup = qScopeGuard([this] {
        QFile::remove(RootPath(QStringLiteral("private.txt")));
        QFile::remove(RootPath(QStringLiteral("to-private")));
    });
    WriteText(path, "mine");
    QCOMPARE(::chmod(path.toLocal8Bit(), mode_t(mode)), 0);
    QCOMPARE(::symlink("private.txt", rootBytes_ + "/to-private"), 0);
    // Through the link the mode tested is that of private.txt, so the 600 link row is refused just
    // as the plain 600 row is.
    const QByteArray name = throughLink ? "to-private" : "private.txt";

    HANDLE file = OpenPublicFileBeneath(rootBytes_, name, FILE_SHARE_READ, kSequential);
    if (opens) {
        QVERIFY(file != INVALID_HANDLE_VALUE);
        QCOMPARE(ReadRest(file), QByteArray("mine"));
        QVERIFY(CloseHandle(file));
    } else {
        QCOMPARE(file, INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // The ordinary open is not concerned: the program's own files are its business.
    HANDLE own = OpenAs("read", name);
    QVERIFY(own != INVALID_HANDLE_VALUE);
    QVERIFY(CloseHandle(own));
    // Missing files and names out of the root answer as any open does.
    QCOMPARE(OpenPublicFileBeneath(rootBytes_, "missing.txt", FILE_SHARE_READ, kSequential),
             INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
    QCOMPARE(OpenPublicFileBeneath(rootBytes_, "linkout", FILE_SHARE_READ, kSequential),
             INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
}

// Names that must stay inside the root are paired with their contents, and names that leave it
// with empty contents.
void TestWinFile::confinement_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("contents"); // empty: refused with ERROR_ACCESS_DENIED
    QTest::addColumn<bool>("isLink");         // a link in the root may itself be deleted

    QTest::newRow("link inside") << QByteArray("linkin") << QByteArray("alpha") << true;
    QTest::newRow("dot-dot inside") << QByteArray("sub/../a.txt") << QByteArray("alpha") << false;
    // A backslash is accepted as a separator, so this reaches sub/inner.txt.
    QTest::newRow("backslash") << QByteArray("sub\\inner.txt") << QByteArray("inner") << false;
    QTest::newRow("dot-dot out") << QByteArray("../outside/secret.txt") << QByteArray() << false;
    QTest::newRow("dot-dot out backslash")
        << QByteArray("..\\outside\\secret.txt") << QByteArray() << false;
    QTest::newRow("dot-dot out midway")
        << QByteArray("sub/../../outside/secret.txt") << QByteArray() << false;
    QTest::newRow("link out") << QByteArray("linkout") << QByteArray() << true;
    QTest::newRow("directory link out")
        << QByteArray("linkdirout/secret.txt") << QByteArray() << false;
    QTest::newRow("new file behind link out")
        << QByteArray("linkdirout/new.txt") << QByteArray() << false;
    // absin points at a.txt inside the root but is refused, so an absolute link is refused
    // wherever it leads.
    QTest::newRow("absolute link") << QByteArray("absin") << QByteArray() << true;
    QTest::newRow("absolute name")
        << (outside_ + QStringLiteral("/secret.txt")).toLocal8Bit() << QByteArray() << false;
}

// An admitted name must open and count as one plain file; a refused name must be refused by every
// open, by the count and by delete, and must leave the outside directory untouched.
void TestWinFile::confinement() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, contents);
    QFETCH(bool, isLink);

    HANDLE file = OpenAs("read", name);
    // Empty contents mark a row that must be refused.
    if (!contents.isEmpty()) {
        QVERIFY(file != INVALID_HANDLE_VALUE);
        QCOMPARE(ReadRest(file), contents);
        QVERIFY(CloseHandle(file));
        // CountPlainFilesBeneath follows the same rules as opening, so a name that opens counts
        // once.
        QCOMPARE(CountPlainFilesBeneath(rootBytes_, name), 1);
        return;
    }
    QCOMPARE(file, INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    QCOMPARE(CountPlainFilesBeneath(rootBytes_, name), 0);
    // "write" would create a missing file, which makes "new file behind link out" the case that
    // shows nothing is created outside.
    QCOMPARE(OpenAs("write", name), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    // Only the handle is checked for replace, not its error code.
    QCOMPARE(OpenAs("replace", name), INVALID_HANDLE_VALUE);
    if (!isLink) {
        QVERIFY(!DeleteFileBeneath(rootBytes_, name));
        QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // Whatever the name, the outside stays as it was.
    QCOMPARE(QDir(outside_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("secret.txt")});
    QCOMPARE(ReadText(outside_ + QStringLiteral("/secret.txt")), QByteArray("secret"));
}

// Each row gives the error for a read open and for the write and replace opens of the same name.
void TestWinFile::refusedOpens_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<uint>("readError");
    QTest::addColumn<uint>("writeError"); // 0: the write open is not tried

    // A write open of a missing file would create it, so only the read open is tried here.
    QTest::newRow("missing file") << QByteArray("nope.txt") << uint(ERROR_FILE_NOT_FOUND) << 0u;
    QTest::newRow("missing directory")
        << QByteArray("nodir/nope.txt") << uint(ERROR_PATH_NOT_FOUND) << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("file as directory")
        << QByteArray("a.txt/x") << uint(ERROR_PATH_NOT_FOUND) << uint(ERROR_PATH_NOT_FOUND);
    // An empty name names the root directory itself, which is refused like any other directory.
    QTest::newRow("root itself") << QByteArray() << uint(ERROR_ACCESS_DENIED)
                                 << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("directory") << QByteArray("sub") << uint(ERROR_ACCESS_DENIED)
                               << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("directory with separator")
        << QByteArray("sub\\") << uint(ERROR_ACCESS_DENIED) << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("wildcard") << QByteArray("a*b") << uint(ERROR_INVALID_NAME)
                              << uint(ERROR_INVALID_NAME);
    QTest::newRow("question mark")
        << QByteArray("a?txt") << uint(ERROR_INVALID_NAME) << uint(ERROR_INVALID_NAME);
    // The explicit length keeps the zero byte and the "x" after it inside the name; a name with an
    // embedded zero is refused and not cut off at the zero.
    QTest::newRow("zero byte") << QByteArray("a.txt\0x", 7) << uint(ERROR_INVALID_NAME)
                               << uint(ERROR_INVALID_NAME);
    // Opening these for real would block (fifo) or reach hardware (device).
    QTest::newRow("fifo") << QByteArray("fifo") << uint(ERROR_ACCESS_DENIED)
                          << uint(ERROR_ACCESS_DENIED);
    QTest::newRow("socket") << QByteArray("sock") << uint(ERROR_ACCESS_DENIED)
                            << uint(ERROR_ACCESS_DENIED);
    if (QFileInfo::exists(RootPath(QStringLiteral("dev"))))
        QTest::newRow("device") << QByteArray("dev") << uint(ERROR_ACCESS_DENIED)
                                << uint(ERROR_ACCESS_DENIED);
}

// Besides the error codes, checks that a refused open creates, removes and truncates nothing.
void TestWinFile::refusedOpens() {
    QFETCH(QByteArray, name);
    QFETCH(uint, readError);
    QFETCH(uint, writeError);

    // QDir::System makes the listing include the fifo, the socket and the device node, so a
    // removed or replaced special file changes the list.
    const QStringList before = QDir(root_).entryList(QDir::AllEntries | QDir::System);
    QCOMPARE(OpenAs("read", name), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), DWORD(readError));
    if (writeError) {
        QCOMPARE(OpenAs("write", name), INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), DWORD(writeError));
        QCOMPARE(OpenAs("replace", name), INVALID_HANDLE_VALUE);
        QCOMPARE(GetLastError(), DWORD(writeError));
    }
    QCOMPARE(QDir(root_).entryList(QDir::AllEntries | QDir::System), before);
    // A refused replace of the fifo must not have turned it into a regular file.
    QCOMPARE(QFileInfo(RootPath(QStringLiteral("fifo"))).isFile(), false);
    // A literal file named a*b exists, yet the wildcard name is refused, and the refused replace
    // must not have truncated it.
    QCOMPARE(ReadText(RootPath(QStringLiteral("a*b"))), QByteArray("star"));
}

// Each row gives a pattern, the expected number of plain files it matches and the expected last
// error.
void TestWinFile::plainFileCount_data() {
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("count");
    QTest::addColumn<uint>("error");

    // The plain files of the root: a.txt, b.txt, ab.bin, a*b, axb and linkin.
    QTest::newRow("empty") << QByteArray() << 6 << uint(ERROR_SUCCESS);
    QTest::newRow("star") << QByteArray("*") << 6 << uint(ERROR_SUCCESS);
    // ? matches exactly one byte, so only a.txt and b.txt match.
    QTest::newRow("question marks") << QByteArray("?.txt") << 2 << uint(ERROR_SUCCESS);
    QTest::newRow("extension") << QByteArray("*.txt") << 2 << uint(ERROR_SUCCESS);
    // a.txt, ab.bin, a*b and axb begin with "a"; linkin does not.
    QTest::newRow("prefix") << QByteArray("a*") << 4 << uint(ERROR_SUCCESS);
    QTest::newRow("star in the middle") << QByteArray("a*b") << 2 << uint(ERROR_SUCCESS);
    QTest::newRow("one of three") << QByteArray("a?b") << 2 << uint(ERROR_SUCCESS);
    QTest::newRow("suffix") << QByteArray("*b") << 2 << uint(ERROR_SUCCESS);
    // a.txt, b.txt and axb contain an "x"; ab.bin and a*b do not.
    QTest::newRow("stars around") << QByteArray("*x*") << 3 << uint(ERROR_SUCCESS);
    // Matches a.txt and b.txt.
    QTest::newRow("star needs backtracking") << QByteArray("*t*t") << 2 << uint(ERROR_SUCCESS);
    // A thousand stars still match all six files, so a long run of stars is handled without
    // running out of time or stack.
    QTest::newRow("run of stars") << QByteArray(1000, '*') << 6 << uint(ERROR_SUCCESS);
    QTest::newRow("runs of stars between letters")
        << QByteArray("**a***b**") << 3 << uint(ERROR_SUCCESS);
    QTest::newRow("longer than any name")
        << QByteArray(300, '?') << 0 << uint(ERROR_FILE_NOT_FOUND);
    // "a.txt" has one byte after "a.tx", which two question marks cannot match.
    QTest::newRow("question mark is one byte")
        << QByteArray("a.tx??") << 0 << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("literal") << QByteArray("b.txt") << 1 << uint(ERROR_SUCCESS);
    // linkin counts; linkout and linkdirout lead outside the root and are not counted.
    QTest::newRow("links that stay inside") << QByteArray("link*") << 1 << uint(ERROR_SUCCESS);
    // An empty last part matches every plain file of sub, which is only inner.txt because .hid is
    // hidden.
    QTest::newRow("subdirectory, empty name") << QByteArray("sub/") << 1 << uint(ERROR_SUCCESS);
    QTest::newRow("subdirectory, backslash") << QByteArray("sub\\*") << 1 << uint(ERROR_SUCCESS);
    // Names starting with a dot are never counted, even when named literally.
    QTest::newRow("hidden") << QByteArray(".hidden") << 0 << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("hidden by pattern") << QByteArray(".*") << 0 << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("hidden in subdirectory")
        << QByteArray("sub/.hid") << 0 << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("directory") << QByteArray("sub") << 0 << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("fifo") << QByteArray("fifo") << 0 << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("fifo by pattern") << QByteArray("f*") << 0 << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("socket") << QByteArray("so?k") << 0 << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("device") << QByteArray("de*") << 0 << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("no match") << QByteArray("nomatch*") << 0 << uint(ERROR_FILE_NOT_FOUND);
    QTest::newRow("missing directory") << QByteArray("nodir/*") << 0 << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("missing directory, literal")
        << QByteArray("nodir/x") << 0 << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("file as directory") << QByteArray("a.txt/*") << 0 << uint(ERROR_PATH_NOT_FOUND);
    // Wildcards are taken only in the last part; in a directory part they make the whole pattern
    // invalid.
    QTest::newRow("wildcard in directory")
        << QByteArray("s*/inner.txt") << 0 << uint(ERROR_INVALID_NAME);
    QTest::newRow("outside") << QByteArray("../outside/*") << 0 << uint(ERROR_ACCESS_DENIED);
}

// Runs each pattern twice, without a limit and with a limit of one, and expects the same last
// error both times.
void TestWinFile::plainFileCount() {
    QFETCH(QByteArray, pattern);
    QFETCH(int, count);
    QFETCH(uint, error);

    // The last error is set to an unrelated value first, so the check below shows the count sets
    // ERROR_SUCCESS itself on success.
    SetLastError(12345);
    QCOMPARE(CountPlainFilesBeneath(rootBytes_, pattern), count);
    QCOMPARE(GetLastError(), DWORD(error));
    // An existence test stops at the first plain file, with the same answer.
    SetLastError(12345);
    // With a limit of one the result is one when anything matches and zero otherwise, so a count
    // of 6 becomes 1.
    QCOMPARE(CountPlainFilesBeneath(rootBytes_, pattern, 1), qMin(count, 1));
    QCOMPARE(GetLastError(), DWORD(error));
}

// Checks that DeleteFileBeneath takes no wildcards and removes only the one name given, in a fresh
// directory so the shared root keeps its files.
void TestWinFile::deleteIsLiteral() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = dir.path().toLocal8Bit();
    for (const char* name : {"a*b", "axb", "a?b"})
        WriteText(dir.filePath(QLatin1String(name)), name);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QCOMPARE(::symlink(outside_.toLocal8Bit() + "/secret.txt", root + "/out"), 0);
    QCOMPARE(::mkfifo(root + "/fifo", 0644), 0);

    // No file is literally named "*", so nothing is deleted and the file is reported missing.
    QVERIFY(!DeleteFileBeneath(root, "*"));
    QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Only the file literally named a*b goes; a?b and axb, which the same pattern would match,
    // stay.
    QVERIFY(DeleteFileBeneath(root, "a*b"));
    QCOMPARE(GetLastError(), ERROR_SUCCESS);
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("a*")}, QDir::Files),
             (QStringList{QStringLiteral("a?b"), QStringLiteral("axb")}));

    // Names that delete must refuse with their codes: directories however written, the directory
    // itself, the fifo, a missing directory, and a name that resolves to sub's parent.
    const struct {
        QByteArray name;
        DWORD error;
    } refused[] = {
        {"sub", ERROR_ACCESS_DENIED},      {"sub/", ERROR_ACCESS_DENIED},
        {"", ERROR_ACCESS_DENIED},         {"fifo", ERROR_ACCESS_DENIED},
        {"nodir/x", ERROR_PATH_NOT_FOUND}, {"sub/..", ERROR_ACCESS_DENIED},
    };
    for (const auto& r : refused) {
        QVERIFY2(!DeleteFileBeneath(root, r.name), r.name);
        QCOMPARE(GetLastError(), r.error);
    }
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("sub"))).isDir());
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("fifo"))));

    // A link is removed itself; what it points to is left alone.
    QVERIFY(DeleteFileBeneath(root, "out"));
    // After the delete the link is gone, and the check below shows the secret file it pointed to
    // is unchanged.
    QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("out"))).isSymLink());
    QCOMPARE(ReadText(outside_ + QStringLiteral("/secret.txt")), QByteArray("secret"));
}

// Checks each creation disposition on a missing and on an existing file, the last error left on
// success, and the mode of a newly created file.
void TestWinFile::dispositions() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = dir.path().toLocal8Bit();
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    auto open = [&](DWORD access, DWORD disposition) {
        return CreateFileBeneath(root, "f.bin", access, FILE_SHARE_READ, disposition, kSequential);
    };

    // Neither OPEN_EXISTING nor TRUNCATE_EXISTING creates a missing file.
    QCOMPARE(open(GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
    QCOMPARE(open(GENERIC_WRITE, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE file = open(GENERIC_WRITE, OPEN_ALWAYS);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    // OPEN_ALWAYS sets the last error on success as well: ERROR_SUCCESS when it created the file,
    // ERROR_ALREADY_EXISTS when the file was already there.
    QCOMPARE(GetLastError(), ERROR_SUCCESS);
    DWORD written = 0;
    QVERIFY(WriteFile(file, "hello", 5, &written, nullptr));
    QCOMPARE(written, DWORD(5));
    QVERIFY(CloseHandle(file));
    // umask can only be read by setting it, so it is set to zero and at once put back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    QCOMPARE(::stat(path.toLocal8Bit(), &st), 0);
    // New files get mode 0644 less the umask; with a umask of 022 that is still 0644, and with 077
    // it is 0600.
    QCOMPARE(st.st_mode & 0777, 0644 & ~mask);

    // Opening an existing file to write keeps what it holds.
    file = open(GENERIC_WRITE, OPEN_ALWAYS);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_ALREADY_EXISTS);
    QCOMPARE(GetFileSize(file, nullptr), DWORD(5));
    QVERIFY(CloseHandle(file));

    QCOMPARE(open(GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_FILE_EXISTS);
    // TRUNCATE_EXISTING needs write access, so with read access alone it is an invalid parameter,
    // as is a disposition of zero.
    QCOMPARE(open(GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_INVALID_PARAMETER);
    QCOMPARE(open(GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_INVALID_PARAMETER);
    QCOMPARE(ReadText(path), QByteArray("hello"));

    // CREATE_ALWAYS on an existing file succeeds but reports ERROR_ALREADY_EXISTS and truncates it
    // to zero bytes.
    file = open(GENERIC_WRITE, CREATE_ALWAYS);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_ALREADY_EXISTS);
    QCOMPARE(GetFileSize(file, nullptr), DWORD(0));
    QVERIFY(CloseHandle(file));
}

// Checks positioning with SetFilePointer, reads and writes at chosen offsets, and that each handle
// is limited to the access it was opened with.
void TestWinFile::positionReadAndWrite() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = dir.path().toLocal8Bit();
    // A share mode of zero is accepted when nothing else holds the file.
    HANDLE file = CreateFileBeneath(root, "p.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL);
    QVERIFY(file != INVALID_HANDLE_VALUE);

    // Blocks written out of order land at their own offsets.
    const QByteArray first(512, 'a'), second(300, 'b');
    DWORD done = 0;
    // The 300 bytes go to offsets 512 to 811 of an empty file, leaving the pointer at 512 + 300 =
    // 812.
    QCOMPARE(SetFilePointer(file, 512, nullptr, FILE_BEGIN), DWORD(512));
    QVERIFY(WriteFile(file, second.constData(), DWORD(second.size()), &done, nullptr));
    QCOMPARE(SetFilePointer(file, 0, nullptr, FILE_CURRENT), DWORD(812));
    QCOMPARE(SetFilePointer(file, 0, nullptr, FILE_BEGIN), DWORD(0));
    QVERIFY(WriteFile(file, first.constData(), DWORD(first.size()), &done, nullptr));
    QCOMPARE(done, DWORD(512));
    // Writing the first 512 bytes fills the gap exactly, so the size stays 812.
    QCOMPARE(GetFileSize(file, nullptr), DWORD(812));

    // 300 bytes back from the end of 812 is offset 512, the start of the second block.
    QCOMPARE(SetFilePointer(file, -300, nullptr, FILE_END), DWORD(512));
    QCOMPARE(ReadRest(file), second);
    char block[512];
    QVERIFY(ReadFile(file, block, sizeof block, &done, nullptr)); // at the end: 0 bytes
    QCOMPARE(done, DWORD(0));
    QCOMPARE(SetFilePointer(file, 0, nullptr, FILE_BEGIN), DWORD(0));
    QVERIFY(ReadFile(file, block, sizeof block, &done, nullptr));
    QCOMPARE(QByteArray(block, int(done)), first);

    // A move that would land before the start fails with ERROR_NEGATIVE_SEEK.
    QCOMPARE(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    QCOMPARE(GetLastError(), ERROR_NEGATIVE_SEEK);
    // The failed move left the pointer where the last read put it, at 512.
    QCOMPARE(SetFilePointer(file, 0, nullptr, FILE_CURRENT), DWORD(512));
    // Move methods other than FILE_BEGIN, FILE_CURRENT and FILE_END are rejected.
    QCOMPARE(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    QCOMPARE(GetLastError(), ERROR_INVALID_PARAMETER);
    QVERIFY(CloseHandle(file));

    // A handle only does what it was opened for.
    HANDLE reader =
        CreateFileBeneath(root, "p.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, kSequential);
    // The file is reopened once read-only and once write-only; each handle must refuse the other
    // direction with ERROR_ACCESS_DENIED.
    QVERIFY(reader != INVALID_HANDLE_VALUE);
    QVERIFY(!WriteFile(reader, "x", 1, &done, nullptr));
    QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    QVERIFY(CloseHandle(reader));
    HANDLE writer = CreateFileBeneath(root, "p.bin", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                                      kSequential);
    QVERIFY(writer != INVALID_HANDLE_VALUE);
    QVERIFY(!ReadFile(writer, block, sizeof block, &done, nullptr));
    QCOMPARE(GetLastError(), ERROR_ACCESS_DENIED);
    QCOMPARE(done, DWORD(0));
    QVERIFY(CloseHandle(writer));
}

// Checks how sizes and positions past 32 bits are split into low and high halves.
void TestWinFile::sizeHalvesOfLargeFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = dir.path().toLocal8Bit();
    // 5 GiB + 3 is 5368709123 bytes: the low half is 1073741827 (0x40000003) and the high half is
    // 1. truncate makes it sparse, so little disk space is used.
    constexpr qint64 kSize = (qint64(5) << 30) + 3; // 5 GiB + 3, sparse
    WriteText(dir.filePath(QStringLiteral("big.bin")), QByteArray());
    QCOMPARE(::truncate(root + "/big.bin", kSize), 0);

    HANDLE file = CreateFileBeneath(root, "big.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                                    kSequential);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    DWORD high = 0;
    // With a pointer for the high half, GetFileSize returns the low half and stores 1 in high;
    // without one it still returns the low half.
    QCOMPARE(GetFileSize(file, &high), DWORD(kSize & 0xFFFFFFFF));
    QCOMPARE(high, DWORD(kSize >> 32));
    QCOMPARE(GetFileSize(file, nullptr), DWORD(kSize & 0xFFFFFFFF));

    // With the high half -1 and the low distance -1 the 64-bit move is -1, which lands at
    // 5368709122: low half 0x40000002, high half 1 written back into moveHigh.
    LONG moveHigh = -1; // one byte before the end, as a 64-bit distance
    QCOMPARE(SetFilePointer(file, -1, &moveHigh, FILE_END), DWORD((kSize - 1) & 0xFFFFFFFF));
    QCOMPARE(GetLastError(), ERROR_SUCCESS);
    QCOMPARE(moveHigh, LONG((kSize - 1) >> 32));
    char block[512];
    DWORD got = 99;
    // Only one byte is left before the end, so got becomes 1 although the block holds 512.
    QVERIFY(ReadFile(file, block, sizeof block, &got, nullptr));
    QCOMPARE(got, DWORD(1));
    // Without the high half a position beyond 32 bits cannot be told, so it is refused.
    QCOMPARE(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    QCOMPARE(GetLastError(), ERROR_INVALID_PARAMETER);
    QVERIFY(CloseHandle(file));
}

// Checks that handle functions reject a closed handle, INVALID_HANDLE_VALUE, nullptr and a value
// never handed out, with ERROR_INVALID_HANDLE.
void TestWinFile::handlesAreChecked() {
    HANDLE file = OpenAs("read", "a.txt");
    QVERIFY(file != INVALID_HANDLE_VALUE);
    QVERIFY(file != nullptr);
    QVERIFY(CloseHandle(file));

    char block[16];
    DWORD got = 7;
    // file has just been closed, so closing it again must fail like the other three values.
    for (HANDLE bad : {file, INVALID_HANDLE_VALUE, HANDLE(nullptr), HANDLE(intptr_t(1) << 40)}) {
        QVERIFY(!CloseHandle(bad));
        QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
        QVERIFY(!ReadFile(bad, block, sizeof block, &got, nullptr));
        QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
        // got started at 7, so this shows a failed read sets the byte count to zero.
        QCOMPARE(got, DWORD(0));
        QCOMPARE(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
        QCOMPARE(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// Runs every kind of open, refusal, count and delete fifty times and then compares the number of
// open descriptors.
void TestWinFile::descriptorsReleased() {
    const int before = OpenDescriptors();
    // Fifty rounds make even one descriptor leaked per round show as a difference of fifty.
    for (int i = 0; i < 50; ++i) {
        HANDLE reader = OpenAs("read", "a.txt");
        QVERIFY(reader != INVALID_HANDLE_VALUE);
        QCOMPARE(ReadRest(reader), QByteArray("alpha"));
        // Every kind of refusal on the way must give its descriptors back too.
        QCOMPARE(OpenAs("write", "a.txt"), INVALID_HANDLE_VALUE);
        // The reader holds a.txt sharing only reading, so the delete fails with a sharing
        // violation and a.txt stays for the next round.
        QVERIFY(!DeleteFileBeneath(rootBytes_, "a.txt"));
        QCOMPARE(OpenAs("read", "linkout"), INVALID_HANDLE_VALUE);
        QCOMPARE(OpenAs("read", "nodir/nope"), INVALID_HANDLE_VALUE);
        QCOMPARE(OpenAs("write", "sub"), INVALID_HANDLE_VALUE);
        // Six is the fixture's plain-file count, so this also shows that no round leaves cycle.bin
        // or other files behind.
        QCOMPARE(CountPlainFilesBeneath(rootBytes_, "*"), 6);
        QCOMPARE(CountPlainFilesBeneath(rootBytes_, "nodir/*"), 0);
        QCOMPARE(CountPlainFilesBeneath(rootBytes_, "linkin"), 1);
        QVERIFY(CloseHandle(reader));

        HANDLE writer = OpenAs("write", "cycle.bin");
        QVERIFY(writer != INVALID_HANDLE_VALUE);
        QVERIFY(CloseHandle(writer));
        QVERIFY(DeleteFileBeneath(rootBytes_, "cycle.bin"));
    }
    // A root that does not exist is reported as a missing path and must not leave a descriptor
    // open either.
    QCOMPARE(CreateFileBeneath("/no/such/root", "a.txt", GENERIC_READ, FILE_SHARE_READ,
                               OPEN_EXISTING, 0),
             INVALID_HANDLE_VALUE);
    QCOMPARE(GetLastError(), ERROR_PATH_NOT_FOUND);
    QCOMPARE(OpenDescriptors(), before);
}

// Checks CreateFileA and DeleteFileA with a full path that mixes backslashes and slashes.
void TestWinFile::plainPathsUseBothSeparators() {
    const QByteArray path = rootBytes_ + "\\sub/inner.txt";
    HANDLE file = CreateFileA(path.constData(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, kSequential, nullptr);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    QCOMPARE(ReadRest(file), QByteArray("inner"));
    // The open handle shares only reading, so deleting the file through its path fails with a
    // sharing violation.
    QVERIFY(!DeleteFileA(path.constData()));
    QCOMPARE(GetLastError(), ERROR_SHARING_VIOLATION);
    QVERIFY(CloseHandle(file));
    // An empty path is refused, but its error code is not checked.
    QCOMPARE(CreateFileA("", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
             INVALID_HANDLE_VALUE);
}

// Each row pairs an error code with the message text ErrorMessageText must give for it.
void TestWinFile::errorTexts_data() {
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("2") << uint(ERROR_FILE_NOT_FOUND)
                       << QStringLiteral("The system cannot find the file specified.");
    QTest::newRow("5") << uint(ERROR_ACCESS_DENIED) << QStringLiteral("Access is denied.");
    QTest::newRow("32") << uint(ERROR_SHARING_VIOLATION)
                        << QStringLiteral("The process cannot access the file because it is being "
                                          "used by another process.");
    // A code without its own message gets a generic text that carries the number, here 4242.
    QTest::newRow("unknown") << 4242u << QStringLiteral("Unknown error 4242.");
}

void TestWinFile::errorTexts() {
    QFETCH(uint, code);
    QFETCH(QString, text);
    QCOMPARE(ErrorMessageText(code), text);
}

// Qt Test entry point without a GUI application; the moc include supplies the meta-object code for
// the class's slots.
QTEST_GUILESS_MAIN(TestWinFile)
#include "tst_win_file.moc"
