// The directory search keeps each folder's listing and reads the folder again only when it has
// changed: what the search finds is what the folder holds now, a file created a moment ago
// included.
#include "platform/folder_listing.h"
#include "platform/win_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

timespec At(qint64 sec, long nsec) {
    return timespec{time_t(sec), nsec};
}

void Touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Whether a listing taken now would be kept: the folder's times lie behind the clock that file
// times come from, by their step.
bool Settled(const QString& folder) {
    struct stat st {};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 &&
           ListingSettled(st.st_ctim, st.st_mtim, now);
}

} // namespace

class TestFolderListing : public QObject {
    Q_OBJECT
private slots:
    void init() { ForgetFolderListings(); }

    // A listing is kept only when any later change must give the folder another time. Times in
    // nanoseconds come from the coarse clock, so one from the tick the listing was read in is too
    // new; whole seconds, or whole 10 ms, say the file system keeps no finer times.
    void listingIsKeptOnlyOnceTheFolderTimeHasPassed_data() {
        QTest::addColumn<qint64>("changedNs"); // the folder's time, both change and modification
        QTest::addColumn<qint64>("listedNs");
        QTest::addColumn<bool>("settled");
        const qint64 s = 1'700'000'000'000'000'000;
        QTest::newRow("nanoseconds, a tick before") << s + 123'456'789 << s + 127'456'789 << true;
        QTest::newRow("nanoseconds, the same tick") << s + 123'456'789 << s + 123'456'789 << false;
        QTest::newRow("nanoseconds, ahead of the clock")
            << s + 123'456'789 << s + 120'000'001 << false;
        QTest::newRow("whole seconds, one before") << s << s + 1'000'000'000 << false;
        QTest::newRow("whole seconds, two before") << s << s + 2'000'000'000 << true;
        QTest::newRow("whole 10 ms, 5 ms before") << s + 120'000'000 << s + 125'000'000 << false;
        QTest::newRow("whole 10 ms, 10 ms before") << s + 120'000'000 << s + 130'000'000 << true;
    }
    void listingIsKeptOnlyOnceTheFolderTimeHasPassed() {
        QFETCH(qint64, changedNs);
        QFETCH(qint64, listedNs);
        QFETCH(bool, settled);
        const timespec changed = At(changedNs / 1'000'000'000, long(changedNs % 1'000'000'000));
        const timespec listed = At(listedNs / 1'000'000'000, long(listedNs % 1'000'000'000));
        QCOMPARE(ListingSettled(changed, changed, listed), settled);
        // Either time alone holds the listing back.
        const timespec old = At(changed.tv_sec - 10, 1);
        QCOMPARE(ListingSettled(old, changed, listed), settled);
        QCOMPARE(ListingSettled(changed, old, listed), settled);
    }

    // Searches of an unchanged folder read it once; every change is seen by the next search.
    void searchesSeeEveryChange() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray root = QFile::encodeName(dir.path());
        for (int i = 0; i < 50; ++i) {
            Touch(dir.filePath(QStringLiteral("crowd-%1.bin").arg(i)));
        }
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QTRY_VERIFY(Settled(dir.path()));

        int reads = FolderReadsForTests();
        QCOMPARE(CountPlainFilesBeneath(root, "*.cfg", 1), 0);
        QCOMPARE(GetLastError(), ERROR_FILE_NOT_FOUND);
        QCOMPARE(FolderReadsForTests(), ++reads);
        QCOMPARE(CountPlainFilesBeneath(root, "*.cfg"), 0);
        QCOMPARE(CountPlainFilesBeneath(root, "crowd-4?.bin"), 10);
        QCOMPARE(FolderReadsForTests(), reads);

        // Created a moment after the listing was kept: found by the very next search.
        Touch(dir.filePath(QStringLiteral("new.cfg")));
        QCOMPARE(CountPlainFilesBeneath(root, "*.cfg", 1), 1);
        QCOMPARE(FolderReadsForTests(), ++reads);
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("new.cfg"))));
        QCOMPARE(CountPlainFilesBeneath(root, "*.cfg", 1), 0);
        // A name that becomes a folder counts no more.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("crowd-7.bin"))));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("crowd-7.bin")));
        QCOMPARE(CountPlainFilesBeneath(root, "crowd-?.bin"), 9);
        // Renamed into the folder, and in a folder below it.
        QVERIFY(QFile::rename(dir.filePath(QStringLiteral("crowd-1.bin")),
                              dir.filePath(QStringLiteral("sub/moved.cfg"))));
        QCOMPARE(CountPlainFilesBeneath(root, "sub/*.cfg"), 1);
        QCOMPARE(CountPlainFilesBeneath(root, "*.cfg"), 0);
    }

    // A folder whose time is not yet behind the clock (here: set ahead of it) is read again by
    // every search, so a change in the same tick as a reading cannot go unseen.
    void aFolderChangedWithinTheTickIsReadEachTime() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray root = QFile::encodeName(dir.path());
        Touch(dir.filePath(QStringLiteral("a.bin")));
        timespec ahead{};
        ::clock_gettime(CLOCK_REALTIME, &ahead);
        ahead.tv_sec += 3600;
        const timespec times[2] = {ahead, ahead};
        QCOMPARE(::utimensat(AT_FDCWD, root.constData(), times, 0), 0);

        const int reads = FolderReadsForTests();
        QCOMPARE(CountPlainFilesBeneath(root, "*.cfg"), 0);
        QCOMPARE(CountPlainFilesBeneath(root, "*.cfg"), 0);
        QCOMPARE(FolderReadsForTests(), reads + 2);
    }

    // Only the listings of the last few folders are kept.
    void fewListingsAreKept() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray root = QFile::encodeName(dir.path());
        const int folders = 12;
        for (int i = 0; i < folders; ++i) {
            QVERIFY(QDir(dir.path()).mkdir(QString::number(i)));
            Touch(dir.filePath(QStringLiteral("%1/f.bin").arg(i)));
        }
        for (int i = 0; i < folders; ++i) {
            QTRY_VERIFY(Settled(dir.filePath(QString::number(i))));
        }
        const int reads = FolderReadsForTests();
        for (int i = 0; i < folders; ++i) {
            QCOMPARE(CountPlainFilesBeneath(root, QByteArray::number(i) + "/*.bin"), 1);
        }
        QCOMPARE(CountPlainFilesBeneath(root, QByteArray::number(folders - 1) + "/*.bin"), 1);
        QCOMPARE(FolderReadsForTests(), reads + folders);
        QCOMPARE(CountPlainFilesBeneath(root, "0/*.bin"), 1);
        QCOMPARE(FolderReadsForTests(), reads + folders + 1);
    }
};

QTEST_GUILESS_MAIN(TestFolderListing)
#include "tst_folder_listing.moc"
