// The transfer list keeps a fixed number of lines: a line beyond them drops the oldest line that
// no running transfer holds, and the index of lines by tag, the rows a view hears of and the
// rewrites of running transfers follow.
#include "engine/transfer_log.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

constexpr int kMax = TransferLog::kMaxLines;

// Fills the list with untagged lines up to its limit.
void fill(TransferLog& log) {
    for (int i = log.ListCount(); i < kMax; ++i) {
        log.AddItem(QStringLiteral("fill %1").arg(i));
    }
}

// Adds a line tagged `tag`, held by `owner` when given, as a running transfer's line is.
int addTagged(TransferLog& log, const QString& text, qint32 tag, QObject* owner = nullptr) {
    const int row = log.AddItem(text);
    log.SetItemData(row, tag);
    log.SetLineOwner(row, owner);
    return row;
}

} // namespace

class TestTransferLog : public QObject {
    Q_OBJECT
private slots:
    void oldestEndedLinesGoFirst() {
        TransferLog log;
        auto first = std::make_unique<QObject>();
        QObject second;
        addTagged(log, QStringLiteral("running 1"), 1, first.get());
        addTagged(log, QStringLiteral("ended 2"), 2);
        log.AddItem(QStringLiteral("refusal"));
        addTagged(log, QStringLiteral("running 4"), 4, &second);
        fill(log);
        QSignalSpy removed(&log, &QAbstractItemModel::rowsAboutToBeRemoved);

        // The ended transfer's line goes, not the running one above it.
        QCOMPARE(log.AddItem(QStringLiteral("new 1")), kMax - 1);
        QCOMPARE(log.ListCount(), kMax);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.takeFirst().at(1).toInt(), 1);
        QCOMPARE(log.List(0), QStringLiteral("running 1"));
        QCOMPARE(log.List(1), QStringLiteral("refusal"));
        QCOMPARE(log.FindItemData(1), 0);
        QCOMPARE(log.FindItemData(2), -1);
        QCOMPARE(log.FindItemData(4), 2);
        QCOMPARE(log.FindItemData(0), 1);

        // Then the refusal, then the oldest filler; both running lines stay where they were.
        log.AddItem(QStringLiteral("new 2"));
        log.AddItem(QStringLiteral("new 3"));
        QCOMPARE(log.ListCount(), kMax);
        QCOMPARE(log.List(0), QStringLiteral("running 1"));
        QCOMPARE(log.List(1), QStringLiteral("running 4"));
        QCOMPARE(log.List(2), QStringLiteral("fill 5"));
        QCOMPARE(log.List(kMax - 1), QStringLiteral("new 3"));
        QCOMPARE(log.FindItemData(1), 0);
        QCOMPARE(log.FindItemData(4), 1);
        QCOMPARE(log.FindItemData(0), 2);

        // A running transfer's line is still rewritten by its number.
        log.SetList(log.FindItemData(4), QStringLiteral("Sent it"));
        QCOMPARE(log.List(1), QStringLiteral("Sent it"));

        // Once its transfer has ended, a line is the oldest ended one and goes next.
        first.reset();
        log.AddItem(QStringLiteral("new 4"));
        QCOMPARE(log.List(0), QStringLiteral("Sent it"));
        QCOMPARE(log.FindItemData(1), -1);
        QCOMPARE(log.FindItemData(4), 0);
        QCOMPARE(log.ItemData(0), 4);
        QCOMPARE(log.List(kMax - 1), QStringLiteral("new 4"));
    }

    // With every line held, the list grows past its limit; once their transfers end, the next
    // line brings it back to the limit.
    void runningLinesAreNeverDropped() {
        TransferLog log;
        auto owner = std::make_unique<QObject>();
        for (int i = 0; i < kMax; ++i) {
            addTagged(log, QStringLiteral("running %1").arg(i), qint32(i + 1), owner.get());
        }
        log.AddItem(QStringLiteral("refusal 1"));
        QCOMPARE(log.ListCount(), kMax + 1);
        QCOMPARE(log.FindItemData(kMax), kMax - 1);
        owner.reset();
        log.AddItem(QStringLiteral("refusal 2"));
        QCOMPARE(log.ListCount(), kMax);
        QCOMPARE(log.List(0), QStringLiteral("running 2"));
        QCOMPARE(log.FindItemData(3), 0);
        QCOMPARE(log.FindItemData(kMax), kMax - 3);
        QCOMPARE(log.List(kMax - 1), QStringLiteral("refusal 2"));
    }

    // A rewrite waiting for its batch reaches the view at the row where its line now stands,
    // also when lines above it went meanwhile.
    void batchedRewritesFollowDroppedLines() {
        TransferLog log;
        QObject running;
        log.AddItem(QStringLiteral("refusal"));
        addTagged(log, QStringLiteral("running"), 7, &running);
        addTagged(log, QStringLiteral("ended"), 8);
        fill(log);
        QSignalSpy changed(&log, &QAbstractItemModel::dataChanged);
        log.SetList(log.FindItemData(7), QStringLiteral("running, 512 bytes"));
        log.SetList(log.FindItemData(8), QStringLiteral("ended, rewritten"));
        log.AddItem(QStringLiteral("new 1")); // drops "refusal" above both
        log.AddItem(QStringLiteral("new 2")); // drops "ended", below the running line
        QVERIFY(changed.wait());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 0);
        QCOMPARE(log.List(0), QStringLiteral("running, 512 bytes"));
    }

    // Clearing starts the list afresh.
    void clearForgetsEveryLine() {
        TransferLog log;
        fill(log);
        log.AddItem(QStringLiteral("one more"));
        log.Clear();
        QCOMPARE(log.ListCount(), 0);
        QCOMPARE(log.FindItemData(0), -1);
        addTagged(log, QStringLiteral("after"), 3);
        QCOMPARE(log.FindItemData(3), 0);
    }
};

QTEST_GUILESS_MAIN(TestTransferLog)
#include "tst_transfer_log.moc"
