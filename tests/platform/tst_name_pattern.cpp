// The directory search's name matcher against fnmatch(3) with FNM_NOESCAPE, byte for byte (the C
// locale). Where it differs on purpose, the row says so and why.
#include "platform/name_pattern.h"

#include <QtTest>

#include <fnmatch.h>
#include <locale.h>

namespace {

bool Fnmatch(const QByteArray& pattern, const QByteArray& name) {
    // '?' is one byte here, as it is for the matcher; in a UTF-8 locale it would be one character.
    const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    const locale_t before = ::uselocale(c);
    const bool matches = ::fnmatch(pattern.constData(), name.constData(), FNM_NOESCAPE) == 0;
    ::uselocale(before);
    ::freelocale(c);
    return matches;
}

} // namespace

class TestNamePattern : public QObject {
    Q_OBJECT
private slots:
    void matchesAsFnmatch_data() {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("matches");
        // False where the matcher differs from fnmatch on purpose.
        QTest::addColumn<bool>("asFnmatch");
        const auto row = [](const char* tag, const QByteArray& pattern, const QByteArray& name,
                            bool matches, bool asFnmatch = true) {
            QTest::newRow(tag) << pattern << name << matches << asFnmatch;
        };
        row("literal", "boot.img", "boot.img", true);
        row("literal, other case", "boot.img", "Boot.img", false);
        row("literal, longer name", "boot", "boot.img", false);
        row("empty against empty", "", "", true);
        row("star alone", "*", "anything", true);
        row("star against empty", "*", "", true);
        row("star matches a leading dot", "*", ".hidden", true);
        row("star suffix", "*.cfg", "pxelinux.cfg", true);
        row("star suffix, no match", "*.cfg", "pxelinux.cfg.bak", false);
        row("star prefix", "pxe*", "pxelinux.0", true);
        row("star in the middle", "a*z", "abcz", true);
        row("star in the middle, empty run", "a*z", "az", true);
        row("stars in a row", "a***z", "abz", true);
        row("pieces in order", "*ab*cd*", "xxabyycdzz", true);
        row("pieces out of order", "*cd*ab*", "xxabyycdzz", false);
        row("a piece twice needs two", "*ab*ab*", "xxabyy", false);
        row("overlapping pieces", "*aba*aba*", "ababa", false);
        row("leftmost piece leaves room", "*ab*b", "abab", true);
        row("question mark", "?.bin", "a.bin", true);
        row("question mark is one byte", "?.bin", "ab.bin", false);
        row("question mark needs a byte", "a?", "a", false);
        row("question marks around a star", "?*?", "ab", true);
        row("question marks around a star, too short", "?*?", "a", false);
        row("question mark in a piece", "*a?c*", "xxabcxx", true);
        row("question mark in a piece, no match", "*a?c*", "xxabdxx", false);
        row("last piece anchored", "*.?", "x.y.z", true);
        row("byte above ASCII", "caf\xC3\xA9*", "caf\xC3\xA9.txt", true);
        row("question mark on one byte of two", "caf?.txt", "caf\xC3\xA9.txt", false);
        row("two question marks on a two-byte character", "caf??.txt", "caf\xC3\xA9.txt", true);
        row("backslash is a plain byte", "a\\*", "a\\bc", true);
        row("a long piece past the first word", "*" + QByteArray(70, 'x') + "y*",
            "a" + QByteArray(70, 'x') + "yb", true);
        row("a long piece past the first word, no match", "*" + QByteArray(70, 'x') + "y*",
            "a" + QByteArray(69, 'x') + "yb", false);
        row("a long piece with a question mark", "*" + QByteArray(70, 'x') + "?y*",
            "a" + QByteArray(71, 'x') + "yb", true);
        row("a long piece with a question mark, no match", "*" + QByteArray(70, 'x') + "?y*",
            "a" + QByteArray(70, 'x') + "yb", false);
        // Brackets: the directory search of the system knows only "*" and "?", so a name with
        // "[" is looked for as written; fnmatch takes a set.
        row("brackets are plain bytes", "[ab].bin", "[ab].bin", true, false);
        row("brackets are no set", "[ab].bin", "a.bin", false, false);
        row("an unclosed bracket", "[a", "[a", true);
        // No name in a folder is longer than NAME_MAX bytes: a pattern that needs more matches
        // nothing, even a name of that length that fnmatch would take.
        row("longer than any name", QByteArray(300, 'a'), QByteArray(300, 'a'), false, false);
        row("as long as the longest name", QByteArray(255, 'a'), QByteArray(255, 'a'), true);
    }
    void matchesAsFnmatch() {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, name);
        QFETCH(bool, matches);
        QFETCH(bool, asFnmatch);
        const platform::NamePattern matcher(pattern);
        QCOMPARE(matcher.Matches(name), matches);
        QCOMPARE(Fnmatch(pattern, name) == matches, asFnmatch);
        // The cheap test never passes over a name that matches.
        if (matches) {
            QVERIFY(matcher.MayMatch(name.size(), platform::ByteSet::Of(name)));
        }
    }

    // Most names of a large folder are passed over on their length and the bytes they hold.
    void cheapTestPassesOverNames_data() {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("too short") << QByteArray("*abc*def") << QByteArray("abcde");
        QTest::newRow("other length without a star") << QByteArray("a?c") << QByteArray("abcd");
        QTest::newRow("a byte the name lacks") << QByteArray("*z*") << QByteArray("crowd-00001");
        QTest::newRow("a byte above ASCII the name lacks")
            << QByteArray("*\xC3\xA9*") << QByteArray("cafe.txt");
    }
    void cheapTestPassesOverNames() {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, name);
        const platform::NamePattern matcher(pattern);
        QVERIFY(!matcher.MayMatch(name.size(), platform::ByteSet::Of(name)));
        QVERIFY(!matcher.Matches(name));
    }
};

QTEST_GUILESS_MAIN(TestNamePattern)
#include "tst_name_pattern.moc"
