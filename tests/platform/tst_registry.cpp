/*
 * Tests the registry calls, whose keys and typed values are kept in an SQLite file named by an
 * environment variable, and also serves as its own helper program. init gives each case a fresh
 * temporary directory, and useRegistry points the store at a path there and reopens it so the next
 * call uses the new path. The cases cover key paths and handles, value bytes and types,
 * case-insensitive names, deletion, unusable or damaged files, and how single writes and
 * RegistryBatch commits reach the main file. main checks for the helper switches first. A child
 * started with one of them writes or reads as a second registry user, then exits or is killed,
 * without running the suite.
 */
#include "platform/registry.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Run with this switch, the test program writes values as a second registry user would.
constexpr const char* kWriterSwitch = "--write-values";
// Key that both concurrent writers and the killed writer fill, and that the parent then reads
// back.
constexpr const char* kRaceKey = "Software\\Race\\Values";
// Run with this one, it writes one value and is killed the moment the write returns.
constexpr const char* kCrashSwitch = "--write-then-die";
// And with this one, it reads one value, and again once a line comes on its input.
constexpr const char* kReadTwiceSwitch = "--read-twice";
// Key read by the readTwice helper, while the test that starts it keeps the store in
// write-ahead-log form.
constexpr const char* kOldKey = "Software\\Old";

// Writes count values named prefix plus index, so prefix "A" and count 2 give A0 and A1, each
// holding its own name and NUL. The key is created and closed again for every value. Each failing
// value is printed to stdout with its code, and any failure makes the exit status 1, which the
// parent checks.
int writeValues(const char* prefix, int count) {
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        HKEY key = 0;
        LONG rc = RegCreateKeyA(HKEY_LOCAL_MACHINE, kRaceKey, &key);
        if (rc == ERROR_SUCCESS) {
            // The size passed includes the terminating NUL, so the parent expects name.size() + 1
            // bytes back.
            rc = RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(name.c_str()),
                                static_cast<DWORD>(name.size() + 1));
        }
        if (rc != ERROR_SUCCESS) {
            std::printf("%s: %ld\n", name.c_str(), static_cast<long>(rc));
            ++failures;
        }
        RegCloseKey(key);
    }
    return failures == 0 ? 0 : 1;
}

// Stores exactly the QByteArray's bytes, with no NUL added, so a call with a string literal stores
// its characters only.
LONG setValue(HKEY key, const char* name, DWORD type, const QByteArray& bytes) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.constData()),
                          static_cast<DWORD>(bytes.size()));
}

// The whole value, asking for its size first.
QByteArray readValue(HKEY key, const char* name, LONG* rc = nullptr, DWORD* type = nullptr) {
    DWORD size = 0;
    DWORD t = 0;
    // The first call passes no buffer, so only the type and the needed size come back.
    LONG answer = RegQueryValueExA(key, name, nullptr, &t, nullptr, &size);
    QByteArray data(static_cast<qsizetype>(size), '\xAA');
    if (answer == ERROR_SUCCESS) {
        answer =
            RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(data.data()), &size);
        // The result is cut to the size the second call reports, in case it is shorter than the
        // first answer.
        data.truncate(static_cast<qsizetype>(size));
    }
    if (rc) {
        *rc = answer;
    }
    if (type) {
        *type = t;
    }
    // Any failure gives an empty array, which looks the same as a zero-length value, so callers
    // that need to tell them apart pass rc.
    return answer == ERROR_SUCCESS ? data : QByteArray();
}

// Helper for the cross-user reader. It prints the value at once, then waits for a line on stdin
// and prints it again, so the parent can write in between. If stdin closes before the second read,
// the exit status is 1. A failed open or read prints "(unread)".
int readTwice() {
    for (int i = 0; i < 2; ++i) {
        char line[8];
        if (i == 1 && !std::fgets(line, sizeof line, stdin)) {
            return 1;
        }
        HKEY key = 0;
        LONG rc = RegOpenKeyA(HKEY_LOCAL_MACHINE, kOldKey, &key);
        const QByteArray value = rc == ERROR_SUCCESS ? readValue(key, "v", &rc) : QByteArray();
        RegCloseKey(key);
        std::printf("%s\n", rc == ERROR_SUCCESS ? value.constData() : "(unread)");
        // Flushed each time because stdout is a pipe here; without the flush the first line would
        // not reach a parent waiting in waitForReadyRead.
        std::fflush(stdout);
    }
    return 0;
}

// Both helpers work under HKEY_LOCAL_MACHINE and return 0 on any failure, so a test can compare
// the result with 0 directly.
HKEY openKey(const char* path) {
    HKEY key = 0;
    return RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key) == ERROR_SUCCESS ? key : 0;
}

HKEY createKey(const char* path) {
    HKEY key = 0;
    return RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key) == ERROR_SUCCESS ? key : 0;
}

// A missing or unreadable file gives an empty array, and several tests compare this against an
// earlier snapshot.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The number of values in the file as another program sees it.
int valuesSeenByAnother(sqlite3* other) {
    // A separate SQLite connection reads the vals table directly, outside the registry calls, so
    // it counts only what is committed to the file. A result of -1 means the query gave no row.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(other, "SELECT count(*) FROM vals", -1, &st, nullptr);
    const int count = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return count;
}

// The journal kind in the file's header: 1 for a rollback journal, 2 for a write-ahead log.
int journalKind(const QString& file) {
    // Bytes 18 and 19 of the SQLite header are the write and read format versions. If they differ,
    // or the file is shorter than 20 bytes, the answer is -1.
    const QByteArray header = fileBytes(file).left(20);
    return header.size() == 20 && header[18] == header[19] ? header[18] : -1;
}

} // namespace

// Qt Test suite: each private slot is a test case, each _data slot supplies rows for the slot of
// the same name, and init and cleanup run around every case.
class TstRegistry : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keysOpenCreateAndClose();
    void badPathsAndHandles();
    void valuesKeepTypeAndBytes_data();
    void valuesKeepTypeAndBytes();
    void namesIgnoreCaseAndKeepFirstSpelling();
    void deletingValuesKeysAndTrees();
    void reopenReadsTheEnvironmentAgain();
    void unusableFileFailsCalls_data();
    void unusableFileFailsCalls();
    void readOnlyFileReadsButRefusesWrites();
    void corruptFileIsReportedOnceAndLeftUnchanged_data();
    void corruptFileIsReportedOnceAndLeftUnchanged();
    void concurrentWritersLoseNothing();
    void aWriteOutlivesItsProcess();
    void eachWriteIsInTheFileAlone_data();
    void eachWriteIsInTheFileAlone();
    void aReaderWhoMayNotWriteBesideAnOldStoreFollowsItsWriter();
    void aBatchIsInTheFileAloneWhenItEnds();
    void aFailedBatchStoresNothing_data();
    void aFailedBatchStoresNothing();
    void missingOrOwnStoreIsUsable();

private:
    void useRegistry(const QString& file);

    // Owns the current case's temporary directory; resetting it removes the directory and
    // everything in it.
    std::unique_ptr<QTemporaryDir> dir_;
    // Path of the store inside dir_, which useRegistry points at by default.
    QString file_;
};

// Setting the environment variable alone changes nothing until RegistryReopenForTests runs, as
// reopenReadsTheEnvironmentAgain checks.
void TstRegistry::useRegistry(const QString& file) {
    qputenv("QUORVANE_REGISTRY", QFile::encodeName(file));
    RegistryReopenForTests();
}

// Each case starts in a new directory, so no store file is shared between cases.
void TstRegistry::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    file_ = dir_->filePath("registry.sqlite3");
    useRegistry(file_);
}

// The store is reopened before the directory is deleted, so state from this case is dropped before
// its files go.
void TstRegistry::cleanup() {
    RegistryReopenForTests();
    dir_.reset();
}

void TstRegistry::keysOpenCreateAndClose() {
    // Starts at a nonzero value to check that a failed open writes 0 into the out-parameter.
    HKEY key = 1;
    QCOMPARE(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\A\\B", &key), ERROR_FILE_NOT_FOUND);
    QCOMPARE(key, HKEY(0));

    QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\A\\B", &key), ERROR_SUCCESS);
    QVERIFY(key != 0 && key != HKEY_LOCAL_MACHINE);
    // Every missing parent was made, and a key opens relative to an open parent.
    const HKEY software = openKey("Software");
    QVERIFY(software != 0);
    QVERIFY(openKey("Software\\A") != 0);
    HKEY relative = 0;
    QCOMPARE(RegOpenKeyA(software, "A\\B", &relative), ERROR_SUCCESS);
    // Each open returns a new handle, even for a key that is already open under another handle.
    QVERIFY(relative != key);
    // Keys of one hive are not keys of another.
    HKEY other = 0;
    QCOMPARE(RegOpenKeyA(HKEY_CURRENT_USER, "Software", &other), ERROR_FILE_NOT_FOUND);

    // An empty or null subkey names the parent itself, and for the predefined root the same root
    // handle comes back.
    HKEY same = 0;
    QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, "", &same), ERROR_SUCCESS);
    QCOMPARE(same, HKEY_LOCAL_MACHINE);
    QCOMPARE(RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &same), ERROR_SUCCESS);
    QCOMPARE(same, HKEY_LOCAL_MACHINE);

    QCOMPARE(RegCloseKey(key), ERROR_SUCCESS);
    // A second close of the same handle is refused, whereas closing the predefined root succeeds
    // every time.
    QCOMPARE(RegCloseKey(key), ERROR_INVALID_HANDLE);
    QCOMPARE(RegCloseKey(relative), ERROR_SUCCESS);
    QCOMPARE(RegCloseKey(software), ERROR_SUCCESS);
    QCOMPARE(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    QCOMPARE(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

void TstRegistry::badPathsAndHandles() {
    HKEY key = 0;
    // A leading separator, a doubled separator and a lone separator are each rejected by both
    // create and open before anything is made.
    for (const char* path : {"\\Software", "Software\\\\A", "\\"}) {
        QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key), ERROR_BAD_PATHNAME);
        QCOMPARE(RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key), ERROR_BAD_PATHNAME);
    }
    QVERIFY(openKey("Software") == 0); // nothing was made on the way
    // One trailing separator names the same key.
    QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\", &key), ERROR_SUCCESS);
    QVERIFY(openKey("Software") != 0);

    QCOMPARE(RegCloseKey(key), ERROR_SUCCESS);
    const BYTE byte = 0;
    DWORD size = 0;
    // Zero, a handle that was just closed, and a value the registry never handed out are each
    // refused by all four calls.
    for (const HKEY bad : {HKEY(0), key, HKEY(0x80000004)}) {
        QCOMPARE(RegSetValueExA(bad, "v", 0, REG_SZ, &byte, 1), ERROR_INVALID_HANDLE);
        QCOMPARE(RegQueryValueExA(bad, "v", nullptr, nullptr, nullptr, &size),
                 ERROR_INVALID_HANDLE);
        QCOMPARE(RegOpenKeyA(bad, "x", &key), ERROR_INVALID_HANDLE);
        QCOMPARE(RegCreateKeyA(bad, "x", &key), ERROR_INVALID_HANDLE);
    }
    // A null out-pointer for the key, or null data with a nonzero size, is reported as a parameter
    // error.
    QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software", nullptr), ERROR_INVALID_PARAMETER);
    QCOMPARE(RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_SZ, nullptr, 1),
             ERROR_INVALID_PARAMETER);
}

// Sizes matter in these rows: QByteArray("abc", 4) keeps the NUL, QByteArray("abc") has 3 bytes,
// and the empty row checks a zero-length value.
void TstRegistry::valuesKeepTypeAndBytes_data() {
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text with its NUL") << uint(REG_SZ) << QByteArray("abc", 4);
    QTest::newRow("text without a NUL") << uint(REG_SZ) << QByteArray("abc");
    QTest::newRow("embedded NUL") << uint(REG_SZ) << QByteArray("ab\0cd", 6);
    QTest::newRow("no bytes at all") << uint(REG_SZ) << QByteArray();
    QTest::newRow("Latin-1 bytes") << uint(REG_EXPAND_SZ) << QByteArray("\xe9t\xe9", 4);
    QTest::newRow("dword") << uint(REG_DWORD) << QByteArray("\x78\x56\x34\x12", 4);
    QTest::newRow("binary") << uint(REG_BINARY) << QByteArray("\0\xff\0", 3);
    QTest::newRow("multi") << uint(REG_MULTI_SZ) << QByteArray("a\0b\0\0", 5);
}

void TstRegistry::valuesKeepTypeAndBytes() {
    QFETCH(uint, type);
    QFETCH(QByteArray, bytes);
    const HKEY key = createKey("Software\\Values");
    QVERIFY(key != 0);
    // A longer REG_NONE value is written first, so the checks show that an overwrite replaces both
    // type and size and leaves no tail of the old bytes.
    QCOMPARE(setValue(key, "v", REG_NONE, "older, longer value"), ERROR_SUCCESS);
    QCOMPARE(setValue(key, "v", type, bytes), ERROR_SUCCESS);

    // No buffer: the type and the size only.
    DWORD t = 99;
    DWORD size = 0;
    QCOMPARE(RegQueryValueExA(key, "v", nullptr, &t, nullptr, &size), ERROR_SUCCESS);
    QCOMPARE(t, DWORD(type));
    QCOMPARE(size, DWORD(bytes.size()));
    // For a 4-byte value, a 3-byte buffer gets ERROR_MORE_DATA and the size is set back to 4. A
    // zero-length value has no smaller buffer, so this check is skipped.
    if (size > 0) {
        QByteArray small(bytes.size() - 1, 'x');
        DWORD smallSize = size - 1;
        QCOMPARE(RegQueryValueExA(key, "v", nullptr, &t, reinterpret_cast<BYTE*>(small.data()),
                                  &smallSize),
                 ERROR_MORE_DATA);
        QCOMPARE(smallSize, size);
    }
    // A larger buffer than needed: the size comes back as the value's own.
    QByteArray big(bytes.size() + 8, 'x');
    // The buffer is 8 bytes longer than the value, and bigSize must come back as the value's own
    // length, for example 4 for "abc" with its NUL.
    DWORD bigSize = static_cast<DWORD>(big.size());
    QCOMPARE(RegQueryValueExA(key, "v", nullptr, &t, reinterpret_cast<BYTE*>(big.data()), &bigSize),
             ERROR_SUCCESS);
    QCOMPARE(big.left(bigSize), bytes);

    // The bytes are in the file, not in this process.
    RegCloseKey(key);
    // Reopening drops what this process holds, so the read below must come from the file.
    RegistryReopenForTests();
    DWORD reread = 0;
    QCOMPARE(readValue(openKey("Software\\Values"), "v", nullptr, &reread), bytes);
    QCOMPARE(reread, DWORD(type));
}

void TstRegistry::namesIgnoreCaseAndKeepFirstSpelling() {
    // Later calls spell the key path and the value name in other letter case, including the last
    // byte of the final component, and all of them must reach this key.
    const HKEY key = createKey("Software\\MixedCase\\Caf\xC9");
    QVERIFY(key != 0);
    QCOMPARE(setValue(key, "RootDir", REG_SZ, QByteArray("a", 2)), ERROR_SUCCESS);

    const HKEY again = openKey("SOFTWARE\\mixedcase\\CAF\xE9");
    QVERIFY(again != 0);
    LONG rc = 0;
    QCOMPARE(readValue(again, "ROOTDIR", &rc), QByteArray("a", 2));
    QCOMPARE(setValue(again, "rootdir", REG_SZ, QByteArray("b", 2)), ERROR_SUCCESS);
    QVERIFY(createKey("software\\MIXEDCASE\\caf\xe9\\Sub") != 0);

    // One value under its first name; one key under its first name.
    char name[64];
    // Enumerating through the first handle shows one value and one subkey, each under the name it
    // was first created with, even though later calls used other spellings.
    DWORD length = sizeof name;
    QCOMPARE(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
             ERROR_SUCCESS);
    QCOMPARE(QByteArray(name, length), QByteArray("RootDir"));
    length = sizeof name;
    QCOMPARE(RegEnumValueA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
             ERROR_NO_MORE_ITEMS);
    QCOMPARE(readValue(key, "RootDir"), QByteArray("b", 2));
    QCOMPARE(RegEnumKeyA(openKey("Software\\MixedCase"), 0, name, sizeof name), ERROR_SUCCESS);
    QCOMPARE(QByteArray(name), QByteArray("Caf\xC9"));
    QCOMPARE(RegEnumKeyA(openKey("Software\\MixedCase"), 1, name, sizeof name),
             ERROR_NO_MORE_ITEMS);
    // A 4-byte buffer cannot hold the 4-character name plus its NUL, so the call refuses rather
    // than truncating.
    QCOMPARE(RegEnumKeyA(openKey("Software\\MixedCase"), 0, name, 4), ERROR_MORE_DATA);
}

void TstRegistry::deletingValuesKeysAndTrees() {
    const HKEY tree = createKey("Software\\Tree");
    QVERIFY(tree != 0);
    QVERIFY(createKey("Software\\Tree\\Leaf") != 0);
    QVERIFY(createKey("Software\\Tree\\Branch\\Leaf") != 0);
    // Siblings whose names begin like the tree's are not part of it.
    QVERIFY(createKey("Software\\Tree2") != 0);
    // Tree2 begins with the same characters as Tree, so a delete that matched by prefix alone
    // would take it; it must survive with its value.
    QCOMPARE(setValue(openKey("Software\\Tree2"), "v", REG_SZ, "x"), ERROR_SUCCESS);
    QCOMPARE(setValue(tree, "v", REG_SZ, "x"), ERROR_SUCCESS);

    // Value names ignore case on delete too, so "V" removes "v" and the second attempt finds
    // nothing.
    QCOMPARE(RegDeleteValueA(tree, "V"), ERROR_SUCCESS);
    QCOMPARE(RegDeleteValueA(tree, "v"), ERROR_FILE_NOT_FOUND);
    // RegDeleteKeyA will not remove a key that has subkeys. Branch still has Leaf, so access is
    // denied, while RegDeleteTreeA below removes the whole tree.
    QCOMPARE(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree\\Branch"), ERROR_ACCESS_DENIED);
    QCOMPARE(RegDeleteKeyA(tree, "leaf"), ERROR_SUCCESS);
    QVERIFY(openKey("Software\\Tree\\Leaf") == 0);
    QCOMPARE(RegDeleteKeyA(tree, "leaf"), ERROR_FILE_NOT_FOUND);

    QCOMPARE(setValue(openKey("Software\\Tree\\Branch\\Leaf"), "deep", REG_SZ, "x"), ERROR_SUCCESS);
    QCOMPARE(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Tree"), ERROR_SUCCESS);
    QVERIFY(openKey("Software\\Tree") == 0);
    QVERIFY(openKey("Software\\Tree\\Branch\\Leaf") == 0);
    QVERIFY(openKey("Software\\Tree2") != 0);
    QCOMPARE(readValue(openKey("Software\\Tree2"), "v"), QByteArray("x"));

    // A handle outlives its key, but nothing more is written through it.
    QCOMPARE(setValue(tree, "v", REG_SZ, "x"), ERROR_KEY_DELETED);
    // The old handle now refers to a deleted key, so creating under it fails. Recreating the same
    // path gives a new key without the old "deep" value.
    HKEY below = 0;
    QCOMPARE(RegCreateKeyA(tree, "Again", &below), ERROR_KEY_DELETED);
    QVERIFY(createKey("Software\\Tree\\Branch\\Leaf") != 0);
    QCOMPARE(readValue(openKey("Software\\Tree\\Branch\\Leaf"), "deep"), QByteArray());

    // An empty subkey clears the key itself and keeps it.
    QCOMPARE(RegDeleteTreeA(openKey("Software\\Tree2"), ""), ERROR_SUCCESS);
    // RegDeleteTreeA with an empty subkey removed the key's value but kept the key. Deleting the
    // root itself through RegDeleteKeyA is refused.
    QVERIFY(openKey("Software\\Tree2") != 0);
    LONG rc = 0;
    readValue(openKey("Software\\Tree2"), "v", &rc);
    QCOMPARE(rc, ERROR_FILE_NOT_FOUND);
    QCOMPARE(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
}

void TstRegistry::reopenReadsTheEnvironmentAgain() {
    QCOMPARE(setValue(createKey("Software\\A"), "v", REG_SZ, "first"), ERROR_SUCCESS);
    // The other subdirectory does not exist yet; the first write creates it along with the file,
    // as the exists check shows.
    useRegistry(dir_->filePath("other/registry.sqlite3"));
    QVERIFY(openKey("Software\\A") == 0);
    QCOMPARE(setValue(createKey("Software\\A"), "v", REG_SZ, "second"), ERROR_SUCCESS);
    QVERIFY(QFile::exists(dir_->filePath("other/registry.sqlite3")));
    // Switching back still finds the first value, so the two paths hold separate stores.
    useRegistry(file_);
    QCOMPARE(readValue(openKey("Software\\A"), "v"), QByteArray("first"));
}

// Both rows make the path unusable: one places the store under a regular file, the other names a
// directory as the store.
void TstRegistry::unusableFileFailsCalls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder is a file") << "plain/registry.sqlite3"
                                      << "Not a directory";
    QTest::newRow("file is a folder") << "folder"
                                      << "it is a folder";
}

void TstRegistry::unusableFileFailsCalls() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    // An empty regular file and an empty directory are made for the two rows. The file must still
    // be empty at the end, which shows nothing was written into it.
    QFile plain(dir_->filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
    useRegistry(dir_->filePath(name));
    std::string file;
    std::string why;
    // RegistryUsable fills in the resolved path and a reason; for the regular-file row the reason
    // is the system's text for ENOTDIR.
    QVERIFY(!RegistryUsable(file, why));
    QCOMPARE(QString::fromStdString(file), dir_->filePath(name));
    QCOMPARE(QString::fromStdString(why), reason);

    HKEY key = 0;
    // Writes fail with some error and leave the handle at 0, while opens and reads answer as if
    // the key or value were missing.
    QVERIFY(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\A", &key) != ERROR_SUCCESS);
    QCOMPARE(key, HKEY(0));
    QCOMPARE(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software", &key), ERROR_FILE_NOT_FOUND);
    QVERIFY(setValue(HKEY_LOCAL_MACHINE, "v", REG_SZ, "x") != ERROR_SUCCESS);
    LONG rc = 0;
    readValue(HKEY_LOCAL_MACHINE, "v", &rc);
    QCOMPARE(rc, ERROR_FILE_NOT_FOUND);
    QCOMPARE(fileBytes(dir_->filePath("plain")), QByteArray());
}

void TstRegistry::readOnlyFileReadsButRefusesWrites() {
    // The superuser is not stopped by the permission bits, so writes would succeed and the checks
    // would not hold.
    if (geteuid() == 0) {
        QSKIP("the superuser writes to read-only files");
    }
    QCOMPARE(setValue(createKey("Software\\A"), "v", REG_SZ, "kept"), ERROR_SUCCESS);
    // Reopening before the permission change means the store is opened again on a file that is now
    // read-only.
    RegistryReopenForTests();
    QVERIFY(QFile::setPermissions(file_, QFile::ReadOwner));
    const QByteArray before = fileBytes(file_);

    QCOMPARE(readValue(openKey("Software\\A"), "v"), QByteArray("kept"));
    HKEY key = 0;
    QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\B", &key), ERROR_ACCESS_DENIED);
    // Writes are refused with ERROR_ACCESS_DENIED, and the file bytes must still match the
    // snapshot.
    QCOMPARE(setValue(openKey("Software\\A"), "v", REG_SZ, "lost"), ERROR_ACCESS_DENIED);
    QCOMPARE(readValue(openKey("Software\\A"), "v"), QByteArray("kept"));
    QCOMPARE(fileBytes(file_), before);
    // Owner write permission is restored before the case ends.
    QFile::setPermissions(file_, QFile::ReadOwner | QFile::WriteOwner);
}

// Each row names how the file is damaged and the reason RegistryUsable must give.
void TstRegistry::corruptFileIsReportedOnceAndLeftUnchanged_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a database") << "notes"
                                    << "it is not a database";
    QTest::newRow("another program's database") << "foreign"
                                                << "another program's database";
    // Header and schema read well; values on the damaged pages would read as missing.
    QTest::newRow("ours, damaged inside") << "inside"
                                          << "the database is damaged";
    QTest::newRow("ours, cut short") << "cut"
                                     << "the database is damaged";
}

void TstRegistry::corruptFileIsReportedOnceAndLeftUnchanged() {
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    // Reopen first so this process has nothing open on the file it is about to replace.
    RegistryReopenForTests();
    QFile::remove(file_);
    if (damage == "foreign") {
        // A valid SQLite file is built here, with a one-column keys table holding one row.
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(file_).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE keys(x); INSERT INTO keys VALUES(1);", nullptr,
                              nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    } else if (damage == "notes") {
        QFile f(file_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("these are the operator's notes, not a database\n").repeated(100));
    } else {
        {
            // 400 values of 40 bytes written in one batch make the file larger than 16384 bytes,
            // so the damage below falls inside the file rather than past its end.
            const RegistryBatch batch;
            const HKEY key = createKey("Software\\Many");
            for (int i = 0; i < 400; ++i) {
                const std::string name = "value " + std::to_string(i);
                QCOMPARE(setValue(key, name.c_str(), REG_SZ, QByteArray(40, 'v')), ERROR_SUCCESS);
            }
        }
        RegistryReopenForTests();
        QFile f(file_);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.size() > 16384);
        if (damage == "inside") {
            // 4000 bytes from offset 8192 are overwritten with a fixed computed pattern, and the
            // start of the file is left intact.
            QVERIFY(f.seek(8192));
            QByteArray noise(4000, '\0');
            for (qsizetype i = 0; i < noise.size(); ++i) {
                noise[i] = char((i * 7919 + 13) % 251);
            }
            f.write(noise);
        } else {
            // Halving the size keeps the header but drops the second half of the file.
            QVERIFY(f.resize(f.size() / 2));
        }
    }
    // Snapshot taken after the damage; every call below must leave these bytes unchanged.
    const QByteArray before = fileBytes(file_);

    std::string file;
    std::string why;
    QVERIFY(!RegistryUsable(file, why));
    QCOMPARE(QString::fromStdString(why), reason);
    HKEY key = 0;
    QCOMPARE(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software", &key), ERROR_FILE_NOT_FOUND);
    // Opens and reads answer not found, but writes report ERROR_BADDB, and the damaged file is not
    // written.
    QCOMPARE(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\A", &key), ERROR_BADDB);
    QCOMPARE(setValue(HKEY_LOCAL_MACHINE, "v", REG_SZ, "x"), ERROR_BADDB);
    QCOMPARE(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software"), ERROR_BADDB);
    LONG rc = 0;
    readValue(HKEY_LOCAL_MACHINE, "v", &rc);
    QCOMPARE(rc, ERROR_FILE_NOT_FOUND);

    // Another process finds it the same way and says so once, however many calls it makes.
    QProcess writer;
    // The child tries 5 writes against the same file. It must exit with 1 and print exactly one
    // line to stderr naming the file, not one line per write.
    writer.start(QCoreApplication::applicationFilePath(), {kWriterSwitch, "X", "5"});
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitCode(), 1);
    const QList<QByteArray> lines = writer.readAllStandardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QFile::encodeName(file_)), lines.first().constData());

    // No journal or write-ahead log may be left beside the damaged file either.
    QCOMPARE(fileBytes(file_), before);
    QVERIFY(!QFile::exists(file_ + "-journal"));
    QVERIFY(!QFile::exists(file_ + "-wal"));
}

void TstRegistry::aWriteOutlivesItsProcess() {
    // Its store is in use by this process too, as the program's is by qreg.
    QCOMPARE(setValue(createKey(kRaceKey), "mine", REG_SZ, "x"), ERROR_SUCCESS);
    // The child writes D0 and sends itself SIGKILL as soon as the write returns.
    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(), {kCrashSwitch});
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
    // The value must be seen both through this process's open store and after a reopen: "D0" with
    // its NUL, 3 bytes.
    QCOMPARE(readValue(openKey(kRaceKey), "D0"), QByteArray("D0", 3));
    RegistryReopenForTests();
    QCOMPARE(readValue(openKey(kRaceKey), "D0"), QByteArray("D0", 3));
}

void TstRegistry::eachWriteIsInTheFileAlone_data() {
    QTest::addColumn<QByteArray>("otherMode");
    QTest::newRow("nobody else has it open") << QByteArray();
    QTest::newRow("another program has it open") << QByteArray("delete");
    QTest::newRow("an older version holds it with a write-ahead log") << QByteArray("wal");
}

// The rows are: no other connection; another connection in rollback delete mode; and another
// connection that switches the file to a write-ahead log.
void TstRegistry::eachWriteIsInTheFileAlone() {
    QFETCH(QByteArray, otherMode);
    const HKEY key = createKey("Software\\One");
    QVERIFY(key != 0);
    RegistryReopenForTests();
    sqlite3* other = nullptr;
    if (!otherMode.isEmpty()) {
        QCOMPARE(sqlite3_open(QFile::encodeName(file_).constData(), &other), SQLITE_OK);
        const QByteArray sql = "PRAGMA journal_mode = " + otherMode + "; SELECT count(*) FROM vals";
        QCOMPARE(sqlite3_exec(other, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // A copy of the file alone, taken the moment a write returns, holds the value.
    const QString copy = dir_->filePath("copy.sqlite3");
    // After each write only the main file is copied and the registry is pointed at the copy.
    // Finding the value there shows no part of the write was left in a side file.
    for (const char* value : {"first", "second"}) {
        QCOMPARE(setValue(key, "v", REG_SZ, value), ERROR_SUCCESS);
        QFile::remove(copy);
        QVERIFY(QFile::copy(file_, copy));
        useRegistry(copy);
        QCOMPARE(readValue(openKey("Software\\One"), "v"), QByteArray(value));
        useRegistry(file_);
    }
    // Once the older version lets go, the next write takes the file to the rollback journal.
    sqlite3_close(other);
    // In the first row the close gets a null pointer, which SQLite treats as a no-op. Afterwards,
    // header kind 1 and no -wal or -shm files show that this write turned the file back to a
    // rollback journal.
    QCOMPARE(setValue(key, "v", REG_SZ, "third"), ERROR_SUCCESS);
    QCOMPARE(journalKind(file_), 1);
    QVERIFY(!QFile::exists(file_ + "-wal"));
    QVERIFY(!QFile::exists(file_ + "-shm"));
}

// A store as an older version left it, with a write-ahead log and without its side files, read
// by a user who may not make them: the value it holds, then the one its first writer stores.
void TstRegistry::aReaderWhoMayNotWriteBesideAnOldStoreFollowsItsWriter() {
    // Starting the reader under another user id through setpriv needs the superuser.
    if (geteuid() != 0) {
        QSKIP("reading as another user needs the superuser");
    }
    QCOMPARE(setValue(createKey(kOldKey), "v", REG_SZ, "old"), ERROR_SUCCESS);
    RegistryReopenForTests();
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(file_).constData(), &db), SQLITE_OK);
    // Another connection switches the file to a write-ahead log. When it closes, SQLite removes
    // the -wal file, which leaves header kind 2 and no side files.
    QCOMPARE(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QCOMPARE(journalKind(file_), 2);
    QVERIFY(!QFile::exists(file_ + "-wal"));
    // Others may read and search the directory but only the owner may write it, so the reader can
    // open the file but cannot create -wal or -shm beside it.
    QVERIFY(QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther));

    QProcess reader;
    // setpriv runs this program in read-twice mode with other real and effective user and group
    // ids and no supplementary groups.
    reader.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                             QCoreApplication::applicationFilePath(), kReadTwiceSwitch});
    QVERIFY(reader.waitForStarted(30000));
    QVERIFY(reader.waitForReadyRead(30000));
    // The first line is the value before the write. The second, printed after the newline is sent,
    // must be the value this process just wrote, with nothing on stderr.
    QCOMPARE(reader.readLine().trimmed(), QByteArray("old"));
    QCOMPARE(setValue(openKey(kOldKey), "v", REG_SZ, "new"), ERROR_SUCCESS);
    reader.write("\n");
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.readAllStandardOutput().trimmed(), QByteArray("new"));
    QCOMPARE(reader.readAllStandardError(), QByteArray());
    QCOMPARE(reader.exitCode(), 0);
}

void TstRegistry::aBatchIsInTheFileAloneWhenItEnds() {
    const HKEY key = createKey("Software\\Batch");
    QCOMPARE(setValue(key, "dropped", REG_SZ, "x"), ERROR_SUCCESS);
    const QByteArray before = fileBytes(file_);
    // storeCommits comes from test_files.h. The test expects its count to rise by one for the
    // whole batch, and by one again for the single write after it.
    const quint32 commits = storeCommits(file_);
    sqlite3* other = nullptr;
    // A plain SQLite connection watches the file from outside the registry.
    QCOMPARE(sqlite3_open(QFile::encodeName(file_).constData(), &other), SQLITE_OK);
    {
        RegistryBatch batch;
        QCOMPARE(setValue(key, "a", REG_SZ, "1"), ERROR_SUCCESS);
        {
            // The nested batch's Commit returns success, but its write still waits for the outer
            // batch, as the checks below show.
            RegistryBatch inner;
            QCOMPARE(setValue(createKey("Software\\Batch\\Sub"), "b", REG_SZ, "2"), ERROR_SUCCESS);
            QCOMPARE(inner.Commit(), ERROR_SUCCESS);
        }
        // A write the store refuses is left out, and the batch goes on.
        QCOMPARE(RegDeleteValueA(key, "absent"), ERROR_FILE_NOT_FOUND);
        // The refused delete of an absent value does not end the batch; the delete of "dropped"
        // and the set of "c" still belong to it.
        QCOMPARE(RegDeleteValueA(key, "dropped"), ERROR_SUCCESS);
        QCOMPARE(setValue(key, "c", REG_SZ, "3"), ERROR_SUCCESS);
        // This process reads what it wrote; the file and other programs have none of it yet.
        QCOMPARE(readValue(openKey("Software\\Batch\\Sub"), "b"), QByteArray("2"));
        // While the batch is open the file matches the snapshot, and the outside connection still
        // counts only "dropped", so 1.
        QCOMPARE(fileBytes(file_), before);
        QCOMPARE(valuesSeenByAnother(other), 1);
    }
    // Once the batch ends the outside count is 3 (a, b and c), with "dropped" gone.
    QCOMPARE(valuesSeenByAnother(other), 3);
    sqlite3_close(other);
    QCOMPARE(storeCommits(file_), commits + 1);
    // A copy of the file alone holds all of it.
    const QString copy = dir_->filePath("copy.sqlite3");
    // The copy of the main file alone holds all three values and lacks "dropped".
    QVERIFY(QFile::copy(file_, copy));
    useRegistry(copy);
    const HKEY copied = openKey("Software\\Batch");
    QCOMPARE(readValue(copied, "a"), QByteArray("1"));
    QCOMPARE(readValue(copied, "c"), QByteArray("3"));
    QCOMPARE(readValue(openKey("Software\\Batch\\Sub"), "b"), QByteArray("2"));
    LONG rc = 0;
    readValue(copied, "dropped", &rc);
    QCOMPARE(rc, ERROR_FILE_NOT_FOUND);
    // Past the batch, each write is a commit of its own again.
    useRegistry(file_);
    // After the batch, this write alone raises the commit count again.
    QCOMPARE(setValue(openKey("Software\\Batch"), "d", REG_SZ, "4"), ERROR_SUCCESS);
    QCOMPARE(storeCommits(file_), commits + 2);
}

void TstRegistry::aFailedBatchStoresNothing_data() {
    QTest::addColumn<bool>("lockedFirst");
    QTest::newRow("another writer holds the store at the batch's first write") << true;
    QTest::newRow("another program is reading when the batch commits") << false;
}

// A batch the store cannot take answers as a single write would, and leaves the file as it was.
void TstRegistry::aFailedBatchStoresNothing() {
    // In the first row the batch fails at its first write; in the second it fails at commit.
    QFETCH(bool, lockedFirst);
    const HKEY key = createKey("Software\\Batch");
    QCOMPARE(setValue(key, "v", REG_SZ, "old"), ERROR_SUCCESS);
    const QByteArray before = fileBytes(file_);
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(file_).constData(), &other), SQLITE_OK);
    {
        RegistryBatch batch;
        if (lockedFirst) {
            // BEGIN IMMEDIATE takes the write lock on the other connection, so the batch's first
            // write is refused with ERROR_CANTWRITE.
            QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            QCOMPARE(setValue(key, "v", REG_SZ, "new"), ERROR_CANTWRITE);
            // The rest is refused at once, not after a wait of its own for each value.
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(setValue(key, "w", REG_SZ, "new"), ERROR_CANTWRITE);
            // The second write must be refused within 2500 ms: once the batch has failed, later
            // writes fail without waiting on the lock again.
            QVERIFY(clock.elapsed() < 2500);
        } else {
            QCOMPARE(setValue(key, "v", REG_SZ, "new"), ERROR_SUCCESS);
            QCOMPARE(setValue(key, "w", REG_SZ, "new"), ERROR_SUCCESS);
            // Both writes are taken into the batch. The other connection then opens a read
            // transaction and reads, and the shared lock it holds stops the commit.
            QCOMPARE(
                sqlite3_exec(other, "BEGIN; SELECT count(*) FROM vals", nullptr, nullptr, nullptr),
                SQLITE_OK);
        }
        // The first Commit reports the failure; a second Commit has nothing left to store and
        // succeeds.
        QCOMPARE(batch.Commit(), ERROR_CANTWRITE);
        QCOMPARE(batch.Commit(), ERROR_SUCCESS);
    }
    // Once the outside connection lets go, the file and its values are as before, no journal is
    // left, and a later write goes through.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    QCOMPARE(fileBytes(file_), before);
    QVERIFY(!QFile::exists(file_ + "-journal"));
    QCOMPARE(readValue(key, "v"), QByteArray("old"));
    LONG rc = 0;
    readValue(key, "w", &rc);
    QCOMPARE(rc, ERROR_FILE_NOT_FOUND);
    QCOMPARE(setValue(key, "v", REG_SZ, "later"), ERROR_SUCCESS);
}

// Usability is checked right after init, and again after a key has been written and the store
// reopened; the second time the reason must be empty.
void TstRegistry::missingOrOwnStoreIsUsable() {
    std::string file;
    std::string why;
    QVERIFY(RegistryUsable(file, why));
    QCOMPARE(QString::fromStdString(file), file_);
    QVERIFY(createKey("Software\\A") != 0);
    RegistryReopenForTests();
    QVERIFY(RegistryUsable(file, why));
    QVERIFY(why.empty());
}

void TstRegistry::concurrentWritersLoseNothing() {
    // Two children write 200 values each, with prefixes A and B, into the same key at the same
    // time.
    constexpr int kPerWriter = 200;
    QProcess first;
    QProcess second;
    const QString self = QCoreApplication::applicationFilePath();
    first.start(self, {kWriterSwitch, "A", QString::number(kPerWriter)});
    second.start(self, {kWriterSwitch, "B", QString::number(kPerWriter)});
    QVERIFY(first.waitForFinished(240000));
    QVERIFY(second.waitForFinished(240000));
    QVERIFY2(first.exitCode() == 0, first.readAllStandardOutput().constData());
    QVERIFY2(second.exitCode() == 0, second.readAllStandardOutput().constData());
    QCOMPARE(first.readAllStandardError(), QByteArray());

    // Every name must be present with its own bytes and NUL; for example, A7 holds "A7" plus NUL.
    // Then index 399 must exist and 400 must not, so there are exactly 400 values.
    const HKEY key = openKey(kRaceKey);
    QVERIFY(key != 0);
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < kPerWriter; ++i) {
            const QByteArray name = prefix + QByteArray::number(i);
            QCOMPARE(readValue(key, name.constData()),
                     QByteArray(name.constData(), name.size() + 1));
        }
    }
    char name[32];
    DWORD length = sizeof name;
    QCOMPARE(
        RegEnumValueA(key, 2 * kPerWriter - 1, name, &length, nullptr, nullptr, nullptr, nullptr),
        ERROR_SUCCESS);
    length = sizeof name;
    QCOMPARE(RegEnumValueA(key, 2 * kPerWriter, name, &length, nullptr, nullptr, nullptr, nullptr),
             ERROR_NO_MORE_ITEMS);
}

// The helper switches are checked before QCoreApplication or the test object exist, so a helper
// run never starts the suite.
int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kWriterSwitch) == 0) {
        return writeValues(argv[2], std::atoi(argv[3]));
    }
    if (argc == 2 && std::strcmp(argv[1], kReadTwiceSwitch) == 0) {
        return readTwice();
    }
    if (argc == 2 && std::strcmp(argv[1], kCrashSwitch) == 0) {
        // The kill follows the write at once, so no destructor or exit handler runs in the child
        // after it.
        writeValues("D", 1);
        ::kill(::getpid(), SIGKILL);
    }
    QCoreApplication app(argc, argv);
    TstRegistry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registry.moc"
