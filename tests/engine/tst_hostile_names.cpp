// Names a hostile client can send: one that fills a datagram, and one made of wildcards. They are
// refused as any other name would be; the list and the log file keep a shortened line, and a
// folder searched for wildcards is read again only when it has changed.
#include "engine/globals.h"
#include "engine/transfer_log.h"
#include "platform/folder_listing.h"
#include "transfer_fixture.h"

#include <QFile>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr int kLongName = 65000;

QByteArray logBytes() {
    QFile f(Globals::LogFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the folder's times lie behind the clock that file times come from, so that a listing
// taken now is kept.
bool settled(const QString& folder) {
    struct stat st {};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 &&
           platform::ListingSettled(st.st_ctim, st.st_mtim, now);
}

// The ERROR packet's code and text.
void parseError(const QByteArray& packet, int& code, QByteArray& text) {
    code = packet.size() >= 4 && packet[1] == 5 ? quint8(packet[2]) * 256 + quint8(packet[3]) : -1;
    text = packet.mid(4, packet.indexOf('\0', 4) - 4);
}

} // namespace

class TestHostileNames : public QObject {
    Q_OBJECT
private slots:
    // A line longer than the list keeps loses its middle, never a cut escape or half a
    // character; one that fits stays as it is.
    void listShortensOnlyLongLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        const QString fits(kLineMax, QLatin1Char('f'));
        QTest::newRow("fits exactly") << fits << fits;
        const QString longer = QString(kLineHead, QLatin1Char('h')) +
                               QString(100, QLatin1Char('m')) +
                               QString(kLineTail, QLatin1Char('t'));
        QTest::newRow("middle left out")
            << longer
            << QString(kLineHead, QLatin1Char('h')) + "[100 characters left out]" +
                   QString(kLineTail, QLatin1Char('t'));
        // An escape across the head's end goes whole into the part left out, and so does one
        // across the tail's start.
        const QString escapes = QString(kLineHead - 2, QLatin1Char('h')) + "\\x1B" +
                                QString(100, QLatin1Char('m')) + "\\x7F" +
                                QString(kLineTail - 2, QLatin1Char('t'));
        QTest::newRow("escapes at both cuts")
            << escapes
            << QString(kLineHead - 2, QLatin1Char('h')) + "[108 characters left out]" +
                   QString(kLineTail - 2, QLatin1Char('t'));
        // A name's own "\x" right before an escape that starts at the tail's cut is no
        // escape: the cut stays where it is.
        const QString literal = QString(kLineHead, QLatin1Char('h')) +
                                QString(100, QLatin1Char('m')) + "\\x\\x01" +
                                QString(kLineTail - 4, QLatin1Char('t'));
        QTest::newRow("a name's own \\x before an escape")
            << literal
            << QString(kLineHead, QLatin1Char('h')) + "[102 characters left out]\\x01" +
                   QString(kLineTail - 4, QLatin1Char('t'));
        // A character beyond the 16-bit range at the cut is kept or left out whole.
        const QString emoji = QStringLiteral("\U0001F600");
        const QString pairs = QString(kLineHead - 1, QLatin1Char('h')) + emoji +
                              QString(100, QLatin1Char('m')) + emoji +
                              QString(kLineTail - 1, QLatin1Char('t'));
        QTest::newRow("surrogate pairs at both cuts")
            << pairs
            << QString(kLineHead - 1, QLatin1Char('h')) + "[104 characters left out]" +
                   QString(kLineTail - 1, QLatin1Char('t'));
    }
    void listShortensOnlyLongLines() {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QCOMPARE(ShortenedLine(line), shown);
        TransferLog log;
        log.AddItem(line);
        QCOMPARE(log.List(0), shown);
        log.SetList(0, line + line);
        QCOMPARE(log.List(0), ShortenedLine(line + line));
        QVERIFY(log.List(0).size() < kLineMax);
    }

    // A read request for a missing file under a name that fills the datagram: ERROR 1 as for any
    // missing file, and in the list and the log file alike the line's start and end.
    void aLongNameIsRefusedAndLoggedShortened() {
        TransferFixture fx;
        const QByteArray name(kLongName, 'a');
        fx.sendRequest(1, name);
        int code = 0;
        QByteArray text;
        parseError(fx.receive(), code, text);
        QCOMPARE(code, 1);
        QCOMPARE(text, QByteArray("TFTP Error: File does not exist"));

        const QString line = QStringLiteral("TFTP Error from 127.0.0.1 requesting ") +
                             QLatin1String(name) + QStringLiteral(" : File does not exist");
        const QString shown =
            line.left(kLineHead) +
            QStringLiteral("[%1 characters left out]").arg(line.size() - kLineHead - kLineTail) +
            line.right(kLineTail);
        QCOMPARE(fx.listLines(), QStringList{shown});
        QVERIFY(shown.endsWith(QStringLiteral("aaaa : File does not exist")));
        QCOMPARE(logBytes().count('\n'), 1);
        QVERIFY(logBytes().endsWith(" :" + shown.toLatin1() + "\r\n"));
        QVERIFY(logBytes().size() < 1000);
    }

    // The cut never splits an escape of the client's control bytes, nor a character of more
    // than one byte: the log file gets the line the list shows, as UTF-8.
    void logFileCutsKeepEscapesWhole_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        // "TFTP Error from 127.0.0.1 requesting " is 37 characters, " : File does not exist"
        // 22: an escape starts two characters before the head's end, and another two before
        // the tail's start.
        const QString start = QStringLiteral("TFTP Error from 127.0.0.1 requesting ");
        const QString end = QStringLiteral(" : File does not exist");
        QTest::newRow("escapes across both cuts")
            << QByteArray(217, 'a') + "\x1B" + QByteArray(500, 'm') + "\x7F" + QByteArray(296, 't')
            << start + QString(217, QLatin1Char('a')) + "[508 characters left out]" +
                   QString(296, QLatin1Char('t')) + end;
        QTest::newRow("characters beyond 16 bits across both cuts")
            << QByteArray(218, 'a') + "\xF0\x9F\x98\x80" + QByteArray(500, 'm') +
                   "\xF0\x9F\x98\x80" + QByteArray(297, 't')
            << start + QString(218, QLatin1Char('a')) + "[504 characters left out]" +
                   QString(297, QLatin1Char('t')) + end;
    }
    void logFileCutsKeepEscapesWhole() {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        TransferFixture fx;
        fx.sendRequest(1, name);
        fx.receive();
        QCOMPARE(fx.listLines(), QStringList{shown});
        QVERIFY2(logBytes().endsWith(" :" + shown.toUtf8() + "\r\n"), logBytes());
    }

    // Wildcards are matched against the root's plain files: a name that matches one passes the
    // existence test and cannot be opened, one that matches none is a missing file.
    void wildcardNamesKeepTheirOutcome_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("one star") << QByteArray("*") << true;
        QTest::newRow("65,000 stars") << QByteArray(kLongName, '*') << true;
        QTest::newRow("stars around a letter")
            << QByteArray(30000, '*') + "t" + QByteArray(30000, '*') << true;
        QTest::newRow("stars around a missing letter")
            << QByteArray(30000, '*') + "z" + QByteArray(30000, '*') << false;
        QTest::newRow("question marks as long as a name") << QByteArray("??????.txt") << true;
        QTest::newRow("question marks longer than any name") << QByteArray(kLongName, '?') << false;
        QTest::newRow("mixed, backtracking") << QByteArray("*e*?**.t?t") << true;
        QTest::newRow("mixed, no match") << QByteArray("?*l*?*.bin") << false;
        QTest::newRow("star then a long literal") << "*" + QByteArray(kLongName - 1, 'e') << false;
        QTest::newRow("alternating") << QByteArray("*?").repeated(20000) << false;
        QTest::newRow("alternating, short") << QByteArray("*?").repeated(3) << true;
        // A star that would back off over a run of "?" for every byte of every entry.
        QTest::newRow("star, question marks, a last letter")
            << "*" + QByteArray(5, '?') + "t" << true;
        QTest::newRow("star, question marks, a missing last letter")
            << "*" + QByteArray(120, '?') + "x" << false;
        QTest::newRow("a piece between stars") << QByteArray("*e?t*") << true;
        QTest::newRow("a missing piece between stars") << QByteArray("*x?x*") << false;
    }
    void wildcardNamesKeepTheirOutcome() {
        QFETCH(QByteArray, name);
        QFETCH(bool, matches);
        TransferFixture fx;
        fx.writeFile("letter.txt", "x");
        fx.writeFile("seven.txt", "x");
        fx.sendRequest(1, name);
        int code = 0;
        QByteArray text;
        parseError(fx.receive(), code, text);
        if (matches) {
            QCOMPARE(code, 2);
            QCOMPARE(text, QByteArray("TFTP Error: File Open Error 123"));
        } else {
            QCOMPARE(code, 1);
            QCOMPARE(text, QByteArray("TFTP Error: File does not exist"));
        }
        const QString ending = matches ? QStringLiteral(" : File Open Error 123")
                                       : QStringLiteral(" : File does not exist");
        QCOMPARE(fx.listLines().size(), 1);
        QVERIFY2(fx.listLines().constFirst().endsWith(ending), qPrintable(fx.listLines()[0]));
        QVERIFY(logBytes().endsWith(" :" + fx.listLines().constFirst().toUtf8() + "\r\n"));
    }

    // A folder is read once for a flood of wildcard names and again when it changes: a file
    // created a moment after its listing was kept is found by the next request.
    void aFileCreatedAfterTheListingIsFound() {
        TransferFixture fx;
        fx.writeFile("boot.img", "x");
        QTRY_VERIFY(settled(fx.root()));
        const auto code = [&fx](const QByteArray& name) {
            fx.sendRequest(1, name);
            int code = 0;
            QByteArray text;
            parseError(fx.receive(), code, text);
            return code;
        };
        QCOMPARE(code("*.cfg"), 1);
        const int reads = platform::FolderReadsForTests();
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(code("*.cfg"), 1);
        }
        QCOMPARE(code("*.img"), 2);
        QCOMPARE(platform::FolderReadsForTests(), reads);

        fx.writeFile("menu.cfg", "x");
        QCOMPARE(code("*.cfg"), 2);
        QVERIFY(QFile::remove(fx.path("menu.cfg")));
        QCOMPARE(code("*.cfg"), 1);
    }
};

QTEST_GUILESS_MAIN(TestHostileNames)
#include "tst_hostile_names.moc"
