/*
 * Tests the client allow list. They check how an IPRange turns start and end text into a numeric
 * key, how the shared IPRanges() collection refuses equal keys and answers IPAllowed, and how
 * LoadIPRanges and SaveIPRanges move ranges to and from numbered registry slots. init gives each
 * test, and each data row, its own empty registry file and an empty collection, so no slot or
 * range carries over. The helpers write and read slots through RegistrySupport directly, so what
 * Save stores and what Load reads are checked apart from the code under test.
 */
#include "engine/globals.h"
#include "engine/ip_range.h"
#include "engine/ip_range_store.h"
#include "engine/transfer_log.h"
#include "platform/registry.h"
#include "test_files.h"
#include "toolkit/registry_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

// Every slot lives under this app and section; LoadIPRanges finds what StoreSlot writes here, so
// both must keep these names.
const QString kApp = QStringLiteral("TFTP Server");
const QString kSection = QStringLiteral("IP Ranges");
// Read back where nothing was written.
const QString kUnwritten = QStringLiteral("<unwritten>");

// Slot n is a pair of values, "Start IP Range n" and "End IP Range n", and the tests number slots
// from 1.
QString StartName(int n) {
    return QStringLiteral("Start IP Range %1").arg(n);
}
QString EndName(int n) {
    return QStringLiteral("End IP Range %1").arg(n);
}

// An empty QString is stored as an empty value, which is not the same as a slot never written (see
// kUnwritten).
void StoreSlot(int n, const QString& start, const QString& end) {
    RegistrySupport::SaveRegSetting(kApp, kSection, StartName(n), start);
    RegistrySupport::SaveRegSetting(kApp, kSection, EndName(n), end);
}

// Returns {start, end}; the kUnwritten default is what tells a slot written empty (slots 5 to 100
// after a save) from one never written (slot 101).
QStringList ReadSlot(int n) {
    return {RegistrySupport::GetRegSetting(kApp, kSection, StartName(n), kUnwritten),
            RegistrySupport::GetRegSetting(kApp, kSection, EndName(n), kUnwritten)};
}

// Only setters run here, so text that cannot be a valid address is kept as it is and fails only
// when StartIP() or Add reads it.
IPRange Range(const QString& start, const QString& end) {
    IPRange r;
    r.SetStartIP(start);
    r.SetEndIP(end);
    return r;
}

} // namespace

class TestIPRanges : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(tmp_.isValid()); }
    void init();

    void rangeTexts_data();
    void rangeTexts();
    void rangeFromUncheckedTextOverflows();
    void collectionRefusesEqualKeys();
    void ipAllowed_data();
    void ipAllowed();
    void noSlotsAdmitEveryone();
    void loadSkipsBadAndRepeatedSlotsAndSaveCompacts();
    void loadKeepsWhatIsAlreadyThere();
    void unreadableSlotsAreToldAndNeverAdmitEveryone_data();
    void unreadableSlotsAreToldAndNeverAdmitEveryone();
    void unreadableSlotsGoToTheListAndLogFileOnce();
    void saveStoresAtMostOneHundred();

private:
    // Holds every registry file and the log file of the run, and is removed with the test object.
    QTemporaryDir tmp_;
    // Numbers the registry files, registry-1.sqlite3, registry-2.sqlite3 and so on, one per init
    // call.
    int registryFile_ = 0;
};

// The variable must be set before RegistryReopenForTests so the reopen picks up the new file;
// Clear is needed because IPRanges() keeps its contents from one test to the next.
void TestIPRanges::init() {
    qputenv("QUORVANE_REGISTRY",
            tmp_.filePath(QStringLiteral("registry-%1.sqlite3").arg(++registryFile_)).toUtf8());
    RegistryReopenForTests();
    IPRanges().Clear();
}

void TestIPRanges::rangeTexts_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("startIP");
    QTest::addColumn<QString>("endIP");
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << "192.168.1.1"
                           << "192.168.1.254"
                           << "192.168.1.1"
                           << "192.168.1.254"
                           << "R:192.168.1.1:192.168.1.254";
    QTest::newRow("spelling does not matter") << " 010.000.000.001 "
                                              << "10.0.0.9"
                                              << "10.0.0.1"
                                              << "10.0.0.9"
                                              << "R:10.0.0.1:10.0.0.9";
    // Order is not enforced: a start above the end is kept as given.
    QTest::newRow("start above end kept") << "10.0.0.9"
                                          << "10.0.0.1"
                                          << "10.0.0.9"
                                          << "10.0.0.1"
                                          << "R:10.0.0.9:10.0.0.1";
    // Both text with three parts and empty text read as 0.0.0.0.
    QTest::newRow("malformed text is key 0") << "1.2.3"
                                             << ""
                                             << "0.0.0.0"
                                             << "0.0.0.0"
                                             << "R:0.0.0.0:0.0.0.0";
}

void TestIPRanges::rangeTexts() {
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, startIP);
    QFETCH(QString, endIP);
    QFETCH(QString, key);
    const IPRange r = Range(start, end);
    QCOMPARE(r.StartIP(), startIP);
    QCOMPARE(r.EndIP(), endIP);
    QCOMPARE(r.Key(), key);
}

// A part above 255 passes the setter and throws only when the start is read; Add reads it, so the
// throw leaves Count at 0.
void TestIPRanges::rangeFromUncheckedTextOverflows() {
    QCOMPARE(IPRange().Key(), QStringLiteral("R:0.0.0.0:0.0.0.0"));
    const IPRange r = Range(QStringLiteral("3000000000.0.0.0"), QStringLiteral("10.0.0.1"));
    QVERIFY_THROWS_EXCEPTION(std::overflow_error, r.StartIP());
    QCOMPARE(r.EndIP(), QStringLiteral("10.0.0.1"));
    // Such a range never enters the collection.
    QVERIFY_THROWS_EXCEPTION(std::overflow_error, IPRanges().Add(r));
    QCOMPARE(IPRanges().Count(), 0);
}

void TestIPRanges::collectionRefusesEqualKeys() {
    IPRangeList& list = IPRanges();
    QVERIFY(list.Add(Range(QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.9"))));
    QVERIFY(list.Add(Range(QStringLiteral("1.1.1.1"), QStringLiteral("1.1.1.1"))));
    QVERIFY(!list.Add(Range(QStringLiteral("10.0.0.01"), QStringLiteral("10.0.0.9"))));
    QCOMPARE(list.Count(), 2);
    QCOMPARE(list.Item(0).Key(), QStringLiteral("R:10.0.0.1:10.0.0.9"));
    QCOMPARE(list.Item(1).Key(), QStringLiteral("R:1.1.1.1:1.1.1.1"));

    QVERIFY(list.Remove(QStringLiteral("R:10.0.0.1:10.0.0.9")));
    QVERIFY(!list.Remove(QStringLiteral("R:10.0.0.1:10.0.0.9")));
    QCOMPARE(list.Count(), 1);
    QVERIFY(list.Add(Range(QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.9"))));
    QCOMPARE(list.Item(1).Key(), QStringLiteral("R:10.0.0.1:10.0.0.9"));
}

void TestIPRanges::ipAllowed_data() {
    // The ranges column is flat start/end pairs; ipAllowed adds them two at a time and skips an
    // odd last entry.
    QTest::addColumn<QStringList>("ranges"); // start, end, start, end, ...
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("allowed");
    const QStringList one{"10.0.0.1", "10.0.0.9"};
    // An empty collection admits every address.
    QTest::newRow("no ranges") << QStringList() << "192.168.1.1" << true;
    QTest::newRow("start included") << one << "10.0.0.1" << true;
    QTest::newRow("end included") << one << "10.0.0.9" << true;
    QTest::newRow("inside") << one << "10.0.0.5" << true;
    QTest::newRow("below") << one << "10.0.0.0" << false;
    QTest::newRow("above by key, not by text") << one << "10.0.0.10" << false;
    QTest::newRow("start above end admits none")
        << QStringList{"10.0.0.9", "10.0.0.1"} << "10.0.0.5" << false;
    QTest::newRow("start above end, its own end")
        << QStringList{"10.0.0.9", "10.0.0.1"} << "10.0.0.9" << false;
    QTest::newRow("second range matches")
        << QStringList{"10.0.0.1", "10.0.0.9", "192.168.0.0", "192.168.255.255"} << "192.168.3.4"
        << true;
    QTest::newRow("single address") << QStringList{"1.2.3.4", "1.2.3.4"} << "1.2.3.4" << true;
}

void TestIPRanges::ipAllowed() {
    QFETCH(QStringList, ranges);
    QFETCH(QString, ip);
    QFETCH(bool, allowed);
    for (qsizetype i = 0; i + 1 < ranges.size(); i += 2) {
        QVERIFY(IPRanges().Add(Range(ranges[i], ranges[i + 1])));
    }
    QCOMPARE(IPAllowed(ip), allowed);
}

// With no slot written, Load adds nothing and the open default holds.
void TestIPRanges::noSlotsAdmitEveryone() {
    LoadIPRanges();
    QCOMPARE(IPRanges().Count(), 0);
    QVERIFY(IPAllowed(QStringLiteral("203.0.113.7")));
}

void TestIPRanges::loadSkipsBadAndRepeatedSlotsAndSaveCompacts() {
    // A slot with both ends empty is skipped without being reported as unreadable.
    StoreSlot(1, QString(), QString());
    StoreSlot(2, QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.9"));
    // Load refuses a leading zero that IPRange itself would accept.
    StoreSlot(3, QStringLiteral("010.0.0.1"), QStringLiteral("10.0.0.9")); // leading zero
    StoreSlot(4, QStringLiteral("10.1.0.1"), QString());                   // one end only
    StoreSlot(5, QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.9"));  // repeats slot 2
    // Spaces around the text are trimmed on load.
    StoreSlot(6, QStringLiteral(" 192.168.1.1  "), QStringLiteral("192.168.1.254"));
    StoreSlot(7, QStringLiteral("10.0.0.9"), QStringLiteral("10.0.0.1")); // start above end
    StoreSlot(8, QStringLiteral("\t1.1.1.1"), QStringLiteral("1.1.1.2")); // tab is not trimmed
    // Slot 100 is read although slots 9 to 99 were never written, so Load does not stop at the
    // first gap.
    StoreSlot(100, QStringLiteral("172.16.0.1"), QStringLiteral("172.16.0.2"));

    LoadIPRanges();
    QStringList keys;
    for (int i = 0; i < IPRanges().Count(); ++i) {
        keys << IPRanges().Item(i).Key();
    }
    // Keys follow slot order. The repeat in slot 5 is dropped in favour of slot 2, and the
    // reversed range in slot 7 is kept.
    QCOMPARE(keys, (QStringList{"R:10.0.0.1:10.0.0.9", "R:192.168.1.1:192.168.1.254",
                                "R:10.0.0.9:10.0.0.1", "R:172.16.0.1:172.16.0.2"}));
    // The slots with text but no valid range are told: 3, 4 and 8.
    QCOMPARE(UnreadableRangeLines().size(), 3);

    const QString store = QFile::decodeName(qgetenv("QUORVANE_REGISTRY"));
    // The commit count shows the whole save lands as a single commit.
    const quint32 commits = storeCommits(store);
    SaveIPRanges();
    // Every slot in one commit, so that no save leaves the tail of an older list behind.
    QCOMPARE(storeCommits(store), commits + 1);
    // Save compacts the list into slots 1 to 4 in list order, whatever slots the ranges came from.
    QCOMPARE(ReadSlot(1), (QStringList{"10.0.0.1", "10.0.0.9"}));
    QCOMPARE(ReadSlot(2), (QStringList{"192.168.1.1", "192.168.1.254"}));
    QCOMPARE(ReadSlot(3), (QStringList{"10.0.0.9", "10.0.0.1"}));
    QCOMPARE(ReadSlot(4), (QStringList{"172.16.0.1", "172.16.0.2"}));
    // Every later slot is written empty, the old slot 100 included.
    for (int n = 5; n <= 100; ++n) {
        QCOMPARE(ReadSlot(n), (QStringList{QString(), QString()}));
    }
    // No slot past 100 is written, so 100 is the highest slot.
    QCOMPARE(ReadSlot(101), (QStringList{kUnwritten, kUnwritten}));

    // What was saved loads back as the same list.
    IPRanges().Clear();
    LoadIPRanges();
    QCOMPARE(IPRanges().Count(), 4);
    QCOMPARE(IPRanges().Item(3).Key(), QStringLiteral("R:172.16.0.1:172.16.0.2"));
}

// Load appends to what the collection already holds; slot 1 matches an existing key and is
// skipped, so only slot 2 is added.
void TestIPRanges::loadKeepsWhatIsAlreadyThere() {
    QVERIFY(IPRanges().Add(Range(QStringLiteral("1.1.1.1"), QStringLiteral("1.1.1.9"))));
    StoreSlot(1, QStringLiteral("1.1.1.1"), QStringLiteral("1.1.1.9"));
    StoreSlot(2, QStringLiteral("2.2.2.2"), QStringLiteral("2.2.2.9"));
    LoadIPRanges();
    QCOMPARE(IPRanges().Count(), 2);
    QCOMPARE(IPRanges().Item(1).Key(), QStringLiteral("R:2.2.2.2:2.2.2.9"));
}

void TestIPRanges::unreadableSlotsAreToldAndNeverAdmitEveryone_data() {
    QTest::addColumn<QStringList>("stored"); // start, end of slot 1, of slot 2, ...
    QTest::addColumn<QStringList>("admitted");
    QTest::addColumn<QStringList>("refused");
    // Each told entry only has to be a substring of the line at the same index.
    QTest::addColumn<QStringList>("told"); // a text each line holds, one per line
    const QString outOfRange = QStringLiteral("10.0.0.300");
    const QString noValid = QStringLiteral("no stored IP range is valid");
    QTest::newRow("a mistyped range alone admits nobody")
        << QStringList{outOfRange, "10.0.0.255"} << QStringList()
        << QStringList{"127.0.0.1", "10.0.0.5"}
        << QStringList{"IP range 1 is not valid and admits no client (Start IP Range 1 "
                       "\"10.0.0.300\", End IP Range 1 \"10.0.0.255\")",
                       noValid};
    QTest::newRow("one end alone admits nobody")
        << QStringList{"", "", "10.1.0.1", ""} << QStringList() << QStringList{"127.0.0.1"}
        << QStringList{"IP range 2 is not valid", noValid};
    // When one valid range remains, the second line is absent and the valid range alone decides.
    QTest::newRow("a good range beside a bad one admits as before")
        << QStringList{outOfRange, "10.0.0.255", "10.0.0.1", "10.0.0.9"}
        << QStringList{"10.0.0.1", "10.0.0.9"} << QStringList{"127.0.0.1", "10.0.0.10"}
        << QStringList{"IP range 1 is not valid"};
    // Text of blanks only trims to empty and counts as an empty slot, so everyone is admitted.
    QTest::newRow("blanks are an empty slot")
        << QStringList{"  ", " "} << QStringList{"127.0.0.1"} << QStringList() << QStringList();
    QTest::newRow("start above end is a range, if one that admits nobody")
        << QStringList{"10.0.0.9", "10.0.0.1"} << QStringList() << QStringList{"10.0.0.5"}
        << QStringList();
    // 200 nines are shown as their first 64 followed by "...", and the newline is shown as \x0A.
    QTest::newRow("a long or unruly text is shown in part, escaped")
        << QStringList{QString(200, QLatin1Char('9')), QStringLiteral("1.2.3.4\n5")}
        << QStringList() << QStringList{"1.2.3.4"}
        << QStringList{"Start IP Range 1 \"" + QString(64, QLatin1Char('9')) +
                           "...\", End IP Range 1 \"1.2.3.4\\x0A5\")",
                       noValid};
}

void TestIPRanges::unreadableSlotsAreToldAndNeverAdmitEveryone() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, admitted);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, told);
    for (qsizetype i = 0; i + 1 < stored.size(); i += 2) {
        // Pair i and i+1 of stored goes to slot i/2+1, so the entries at 0 and 1 fill slot 1.
        StoreSlot(int(i / 2) + 1, stored[i], stored[i + 1]);
    }
    LoadIPRanges();
    for (const QString& ip : admitted) {
        QVERIFY2(IPAllowed(ip), qPrintable(ip));
    }
    for (const QString& ip : refused) {
        QVERIFY2(!IPAllowed(ip), qPrintable(ip));
    }
    const QStringList lines = UnreadableRangeLines();
    QCOMPARE(lines.size(), told.size());
    for (qsizetype i = 0; i < told.size(); ++i) {
        QVERIFY2(ListText(lines[i]).contains(told[i]), qPrintable(ListText(lines[i])));
    }

    // The dialog's list replaces what was stored: what it holds is what admits, and nothing is
    // told any more.
    IPRanges().Clear();
    // Saving an empty list empties every slot and clears the reported lines, so the open default
    // holds again, also after a reload.
    SaveIPRanges();
    QVERIFY(IPAllowed(QStringLiteral("127.0.0.1")));
    QVERIFY(UnreadableRangeLines().isEmpty());
    IPRanges().Clear();
    LoadIPRanges();
    QVERIFY(UnreadableRangeLines().isEmpty());
    QVERIFY(IPAllowed(QStringLiteral("127.0.0.1")));
}

void TestIPRanges::unreadableSlotsGoToTheListAndLogFileOnce() {
    // Logging on and a log file inside tmp_ make ListUnreadableRanges write to the file as well as
    // to the list.
    Globals::Logging = true;
    Globals::LogFile = tmp_.filePath(QStringLiteral("ranges.log"));
    StoreSlot(3, QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.256"));
    LoadIPRanges();
    TransferLog list;
    // Two calls together leave two lines in the list and two in the file: slot 3's error and the
    // notice that no client is admitted.
    ListUnreadableRanges(list);
    ListUnreadableRanges(list);
    QCOMPARE(list.ListCount(), 2);
    QVERIFY(list.List(0).startsWith(QStringLiteral("Error: IP range 3 is not valid")));
    QFile log(Globals::LogFile);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> logged = log.readAll().split('\n');
    // The split yields three pieces because the file ends in a newline.
    QCOMPARE(logged.size(), 3); // two lines and the empty rest after the last
    QVERIFY(logged[0].contains("Error: IP range 3 is not valid"));
    QVERIFY(logged[1].contains("no client is admitted until the IP ranges are mended"));
    // Logging is a global, so it is switched off again for the tests that follow.
    Globals::Logging = false;
}

void TestIPRanges::saveStoresAtMostOneHundred() {
    for (int i = 0; i < 101; ++i) {
        const QString ip = QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256);
        QVERIFY(IPRanges().Add(Range(ip, ip)));
    }
    SaveIPRanges();
    QCOMPARE(ReadSlot(100), (QStringList{"10.0.0.99", "10.0.0.99"}));
    QCOMPARE(ReadSlot(101), (QStringList{kUnwritten, kUnwritten}));
}

QTEST_GUILESS_MAIN(TestIPRanges)
#include "tst_ip_ranges.moc"
