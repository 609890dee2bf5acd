/*
 * Loads and saves the 100 range slots of the settings store through IPRanges(), collecting a
 * message line for each slot that holds text but no valid address pair. LoadIPRanges adds to the
 * list without clearing it, and resets both the lines and the once-only listing flag, so
 * ListUnreadableRanges shows the lines once after each load. SaveIPRanges rewrites every slot from
 * the list and drops the lines, since the bad slots are then overwritten.
 */
#include "engine/ip_range_store.h"

#include "engine/globals.h"
#include "engine/ip_range.h"
#include "engine/transfer_log.h"
#include "toolkit/ip_functions.h"
#include "toolkit/registry_support.h"

namespace {

constexpr const char* kAppName = "TFTP Server";
constexpr const char* kSection = "IP Ranges";
constexpr const char* kStartValue = "Start IP Range ";
constexpr const char* kEndValue = "End IP Range ";
constexpr int kSlots = 100;
// A stored text is shown up to this many characters: enough for any address typed by hand.
constexpr qsizetype kShownText = 64;

const QString kBadSlot = QStringLiteral(
    "Error: IP range %1 is not valid and admits no client (Start IP Range %1 \"%2\", "
    "End IP Range %1 \"%3\")");
const QString kNoValidRange = QStringLiteral(
    "Error: no stored IP range is valid: no client is admitted until the IP ranges are mended");

QStringList g_unreadableLines;
bool g_listed = false;

QString SlotName(const char* fixedPart, int n) {
    return QLatin1String(fixedPart) + QString::number(n);
}

QString ReadSlot(const char* fixedPart, int n) {
    return RegistrySupport::GetRegSetting(QLatin1String(kAppName), QLatin1String(kSection),
                                          SlotName(fixedPart, n), QString());
}

void WriteSlot(const char* fixedPart, int n, const QString& text) {
    RegistrySupport::SaveRegSetting(QLatin1String(kAppName), QLatin1String(kSection),
                                    SlotName(fixedPart, n), text);
}

QString Shown(const QString& text) {
    // Cuts the stored text at 64 characters and adds "...". TransferLineText then stores its UTF-8
    // bytes one per character, the transfer-line form that ListText decodes again.
    return TransferLineText(text.size() > kShownText ? text.left(kShownText) + QStringLiteral("...")
                                                     : text);
}

} // namespace

void LoadIPRanges() {
    g_unreadableLines.clear();
    g_listed = false;
    for (int n = 1; n <= kSlots; ++n) {
        const QString start = ReadSlot(kStartValue, n);
        const QString end = ReadSlot(kEndValue, n);
        // One invalid end makes the whole pair unusable, so a slot with one valid address and one
        // blank still counts as unreadable.
        if (!IP_Functions::IsValidIP(start) || !IP_Functions::IsValidIP(end)) {
            // Blanks alone are an empty slot, as the dialog shows it.
            if (!start.trimmed().isEmpty() || !end.trimmed().isEmpty()) {
                IPRanges().NoteUnreadableSlots();
                g_unreadableLines.append(kBadSlot.arg(n).arg(Shown(start), Shown(end)));
            }
            continue;
        }
        IPRange range;
        range.SetStartIP(start);
        range.SetEndIP(end);
        IPRanges().Add(range); // a repeated pair is refused: the first slot wins
    }
    // The extra line is added only when nothing valid is in the list; IPAllowed then admits
    // nobody.
    if (!g_unreadableLines.isEmpty() && IPRanges().Count() == 0) {
        g_unreadableLines.append(kNoValidRange);
    }
}

void SaveIPRanges() {
    // The slots are stored as one: never a list of one save and the tail of another.
    const RegistrySupport::SaveBatch batch;
    const IPRangeList& ranges = IPRanges();
    for (int n = 1; n <= kSlots; ++n) {
        const bool used = n <= ranges.Count();
        // Slot n holds member n-1, and slots past Count get empty texts, which erases ranges left
        // over from a longer earlier list.
        WriteSlot(kStartValue, n, used ? ranges.Item(n - 1).StartIP() : QString());
        WriteSlot(kEndValue, n, used ? ranges.Item(n - 1).EndIP() : QString());
    }
    g_unreadableLines.clear();
}

QStringList UnreadableRangeLines() {
    return g_unreadableLines;
}

void ListUnreadableRanges(TransferLog& log) {
    if (g_listed) {
        return;
    }
    // The flag is set before the loop and never reset here, so a second call lists nothing until
    // the next load.
    g_listed = true;
    for (const QString& line : g_unreadableLines) {
        log.AddItem(ListText(line));
        Globals::WriteLog(line);
    }
}
