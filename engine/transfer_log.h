#pragma once

#include "engine/line_encoding.h"
#include "engine/line_shortening.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

class QTimer;

// The transfer list: unsorted lines, each with a 32-bit tag (its item data; 0 when untagged).
// New lines go to the end. The main window shows it; the engine only fills it.
//
// It keeps at most kMaxLines lines: a line added beyond them drops the oldest line that no
// running transfer holds (SetLineOwner), so ended transfers and refusals go first and a running
// transfer's line stays, and is still rewritten, until its transfer ends. The log file keeps
// every line.
class TransferLog : public QAbstractListModel {
    Q_OBJECT
public:
    // Days of a client that asks every few seconds, hours of a busy network; a scroll bar still
    // reaches any of them, and a list of lines of the longest kind stays within a few MB.
    static constexpr int kMaxLines = 5000;

    using QAbstractListModel::QAbstractListModel;

    int ListCount() const { return int(lines_.size()); }
    QString List(int index) const { return lines_.value(index).text; }
    void SetList(int index, const QString& text);
    qint32 ItemData(int index) const { return lines_.value(index).tag; }
    void SetItemData(int index, qint32 tag);
    // The line stays while `owner` (its running transfer) lives.
    void SetLineOwner(int index, QObject* owner);
    // The topmost line that carries `tag`, or -1; as quick with a full list as with 10 lines.
    int FindItemData(qint32 tag) const;
    // Appends a line and returns its index (what the list box calls NewIndex).
    int AddItem(const QString& text);
    int NewIndex() const { return newIndex_; }
    void Clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    enum Change : quint8 { kTextChanged = 1, kTagChanged = 2 };
    // Progress lines rewrite a line many times a second; the views hear of each changed line
    // once per batch.
    void markChanged(int row, Change change);
    void flushChanged();
    // Lines are known to the index by a number that stays theirs while lines above them go:
    // the row plus first_, the number of the top line.
    qint64 seqOf(int row) const { return first_ + row; }
    void indexTag(qint32 tag, qint64 seq);
    void unindexTag(qint32 tag, qint64 seq);
    // Drops the oldest line no running transfer holds; false when every line is held.
    bool dropOldest();

    struct Line {
        QString text;
        QPointer<QObject> owner;
        qint32 tag = 0;
        quint8 changed = 0;
    };
    QList<Line> lines_;
    qint64 first_ = 0;
    // The lines of each tag, topmost first (untagged lines under 0).
    QHash<qint32, QList<qint64>> seqsByTag_;
    QList<qint64> changedSeqs_;
    int newIndex_ = -1;
    QTimer* flush_ = nullptr;
};
