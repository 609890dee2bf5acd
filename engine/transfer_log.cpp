/*
 * Keeps the transfer list as a list model. Lines are appended, rewritten and tagged in place, and
 * their changes reach the views in batches through a single-shot timer. Each line has a sequence
 * number, its row plus first_, which stays fixed while lines above it are dropped. Because the tag
 * index and the pending-change list both key on these numbers, they stay valid without renumbering
 * every line. When the list is full, AddItem drops the oldest line that no live owner holds,
 * renumbering only the held lines above it.
 */
#include "engine/transfer_log.h"

#include <QTimer>

#include <algorithm>

namespace {
// Often enough for the eye, rarely enough to cost nothing.
constexpr int kFlushMs = 50;
} // namespace

void TransferLog::SetList(int index, const QString& text) {
    if (index < 0 || index >= lines_.size()) {
        return;
    }
    // Text is escaped and then shortened, the same as in AddItem.
    lines_[index].text = ShortenedLine(EscapeLogText(text));
    markChanged(index, kTextChanged);
}

void TransferLog::markChanged(int row, Change change) {
    Line& line = lines_[row];
    // A line joins changedSeqs_ once per batch however often it changes, while its flags gather
    // both kinds of change.
    if (!line.changed) {
        changedSeqs_.append(seqOf(row));
    }
    line.changed |= change;
    if (!flush_) {
        flush_ = new QTimer(this);
        flush_->setSingleShot(true);
        flush_->setInterval(kFlushMs);
        connect(flush_, &QTimer::timeout, this, &TransferLog::flushChanged);
    }
    // The timer starts only when idle, so the first change of a batch fixes when it flushes:
    // twenty rewrites within 50 ms give one signal.
    if (!flush_->isActive()) {
        flush_->start();
    }
}

void TransferLog::flushChanged() {
    QList<int> rows;
    rows.reserve(changedSeqs_.size());
    for (const qint64 seq : std::exchange(changedSeqs_, {})) {
        // Sequence numbers turn back into current rows by subtracting first_.
        rows.append(int(seq - first_));
    }
    std::sort(rows.begin(), rows.end());
    // Neighbouring rows with the same kind of change go out as one range.
    for (qsizetype i = 0; i < rows.size();) {
        const quint8 change = lines_[rows[i]].changed;
        qsizetype j = i + 1;
        // Example: rows 4 and 5 with text changes, row 6 with a tag change and row 9 with text
        // give three signals: 4–5, 6 and 9.
        while (j < rows.size() && rows[j] == rows[j - 1] + 1 && lines_[rows[j]].changed == change) {
            ++j;
        }
        for (qsizetype k = i; k < j; ++k) {
            lines_[rows[k]].changed = 0;
        }
        // A tag-only change names UserRole; a text change, or both kinds together, sends an empty
        // role list, which views take as every role.
        const QList<int> roles = change == kTagChanged ? QList<int>{Qt::UserRole} : QList<int>{};
        emit dataChanged(index(rows[i]), index(rows[j - 1]), roles);
        i = j;
    }
}

void TransferLog::indexTag(qint32 tag, qint64 seq) {
    QList<qint64>& seqs = seqsByTag_[tag];
    // Inserting in order keeps first() as the topmost line with the tag.
    seqs.insert(std::lower_bound(seqs.begin(), seqs.end(), seq), seq);
}

void TransferLog::unindexTag(qint32 tag, qint64 seq) {
    const auto it = seqsByTag_.find(tag);
    if (it == seqsByTag_.end()) {
        return;
    }
    const auto at = std::lower_bound(it->begin(), it->end(), seq);
    if (at != it->end() && *at == seq) {
        it->erase(at);
    }
    // An emptied tag is erased, so the hash keeps no entry for a tag no line carries.
    if (it->isEmpty()) {
        seqsByTag_.erase(it);
    }
}

void TransferLog::SetItemData(int index, qint32 tag) {
    if (index < 0 || index >= lines_.size()) {
        return;
    }
    Line& line = lines_[index];
    // An unchanged tag costs no index work and no signal.
    if (line.tag == tag) {
        return;
    }
    unindexTag(line.tag, seqOf(index));
    line.tag = tag;
    indexTag(tag, seqOf(index));
    markChanged(index, kTagChanged);
}

void TransferLog::SetLineOwner(int index, QObject* owner) {
    if (index >= 0 && index < lines_.size()) {
        // The QPointer clears itself when the owner is destroyed, which frees the line for
        // dropOldest.
        lines_[index].owner = owner;
    }
}

int TransferLog::FindItemData(qint32 tag) const {
    const auto it = seqsByTag_.constFind(tag);
    // Example: first_ 120 and tag numbers {125, 300} give row 5.
    return it == seqsByTag_.constEnd() || it->isEmpty() ? -1 : int(it->first() - first_);
}

bool TransferLog::dropOldest() {
    int row = 0;
    // Lines held by a live owner are passed over; a line whose owner is gone counts as free.
    while (row < lines_.size() && lines_[row].owner) {
        ++row;
    }
    if (row == lines_.size()) {
        return false;
    }
    beginRemoveRows(QModelIndex(), row, row);
    const qint64 gone = seqOf(row);
    unindexTag(lines_[row].tag, gone);
    if (lines_[row].changed) {
        changedSeqs_.removeOne(gone);
    }
    // The held lines above it keep their rows and move one number on, into the number that
    // went; the lines below keep theirs. Only running transfers' lines move, so this stays short.
    for (int k = row - 1; k >= 0; --k) {
        // Walking upward keeps each tag's list sorted while renaming: 101 becomes 102 before 100
        // becomes 101, so lower_bound never meets an already moved number. Held numbers 100 and
        // 101 above a free 102 end as 101 and 102, which after ++first_ are again row plus first_.
        const qint64 seq = seqOf(k);
        QList<qint64>& seqs = seqsByTag_[lines_[k].tag];
        *std::lower_bound(seqs.begin(), seqs.end(), seq) = seq + 1;
        if (lines_[k].changed) {
            changedSeqs_[changedSeqs_.indexOf(seq)] = seq + 1;
        }
    }
    // The dropped line is rotated to the top and removed there, so the held lines keep their rows.
    std::rotate(lines_.begin(), lines_.begin() + row, lines_.begin() + row + 1);
    lines_.removeFirst();
    ++first_;
    endRemoveRows();
    return true;
}

int TransferLog::AddItem(const QString& text) {
    // Stops once there is room or every line is held; in the latter case the list grows past
    // kMaxLines.
    while (lines_.size() >= kMaxLines && dropOldest()) {
    }
    const int row = int(lines_.size());
    beginInsertRows(QModelIndex(), row, row);
    lines_.append(Line{ShortenedLine(EscapeLogText(text)), nullptr, 0, 0});
    // A new line has the largest sequence number, so appending keeps the untagged list sorted.
    seqsByTag_[0].append(seqOf(row));
    endInsertRows();
    newIndex_ = row;
    return row;
}

void TransferLog::Clear() {
    beginResetModel();
    lines_.clear();
    seqsByTag_.clear();
    changedSeqs_.clear();
    // Numbering starts over, and a flush still pending after this finds no changed lines.
    first_ = 0;
    endResetModel();
    newIndex_ = -1;
}

int TransferLog::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(lines_.size());
}

QVariant TransferLog::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= lines_.size()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return lines_[index.row()].text;
    }
    // Views read a line's tag through UserRole.
    if (role == Qt::UserRole) {
        return lines_[index.row()].tag;
    }
    return {};
}
