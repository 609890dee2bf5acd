#pragma once

#include <QStringList>

class TransferLog;

// The permitted ranges as the settings store keeps them: "TFTP Server"/"IP Ranges", slots 1 to
// 100, each a "Start IP Range n" and an "End IP Range n" text.

// Adds every valid stored pair whose key is not yet in IPRanges(); empty and repeated slots are
// skipped. A slot that holds text but no valid range admits nobody: it is skipped too, noted in
// IPRanges() (so that a list left empty admits no client) and told by UnreadableRangeLines.
void LoadIPRanges();
// Writes all 100 slots: the members from slot 1 on, empty texts after them. The slots that the
// load could not read are then replaced, and no longer told.
void SaveIPRanges();

// One line for each slot that the last load found holding text but no valid range, and one more
// when no valid range was there at all; empty when every slot was good. They are transfer lines
// (see TransferLineText), for the list, the log file and, through ListText, stderr.
QStringList UnreadableRangeLines();
// Adds those lines to `log` and writes them to the log file, once after each load.
void ListUnreadableRanges(TransferLog& log);
