#include "platform/status_bar.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace platform {

namespace {

// The bar's edge around its panels, a panel's bevel, and its inset of its text from the left.
constexpr int kBarEdge = 1;
constexpr int kBevel = 1;
constexpr int kTextIndent = 2;
constexpr int kPanelSpacing = 2;
// Below this the text could not be read at all; a bar that low cuts it instead.
constexpr int kSmallestPixelSize = 6;

} // namespace

StatusBarPanel::StatusBarPanel(const QString& key, QWidget* parent) : QLabel(parent), key_(key) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kBevel);
    setTextFormat(Qt::PlainText);
    // The text takes the whole height inside the bevel, so that its descenders show in a low
    // bar; it keeps its distance from the bevel at the side only.
    setMargin(0);
    setIndent(kTextIndent);
}

void StatusBarPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect inside = contentsRect();
    painter.setClipRect(inside);
    style()->drawItemText(&painter, inside.adjusted(indent(), 0, 0, 0),
                          Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), text(),
                          foregroundRole());
}

QList<PanelSpan> PanelSpans(const QList<PanelNeed>& panels, int room, int spacing) {
    // The widths the panels ask for, springs at their least.
    QList<int> widths;
    int taken = 0;
    int springs = 0;
    for (const PanelNeed& need : panels) {
        int width = std::max(0, need.width);
        if (need.autoSize == StatusBarPanel::sbrContents) {
            width = std::max(width, need.contents);
        } else if (need.autoSize == StatusBarPanel::sbrSpring) {
            ++springs;
        }
        widths.append(width);
        taken += width;
    }
    taken += spacing * std::max(0, int(panels.size()) - 1);
    // What is left goes to the springs, the first ones taking a pixel more where it does not
    // share evenly.
    const int left = std::max(0, room - taken);
    for (int i = 0, spring = 0; i < panels.size(); ++i) {
        if (panels[i].autoSize == StatusBarPanel::sbrSpring) {
            widths[i] += left / springs + (spring < left % springs ? 1 : 0);
            ++spring;
        }
    }
    QList<PanelSpan> spans;
    int x = 0;
    for (int width : widths) {
        const int start = std::min(x, std::max(0, room));
        spans.append({start, std::clamp(room - x, 0, width)});
        x += width + spacing;
    }
    return spans;
}

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    SetHeight(kDefaultHeightTwips);
}

StatusBarPanel* StatusBar::AddPanel(const QString& key, const QString& text,
                                    StatusBarPanel::AutoSize autoSize, int minWidthTwips) {
    if (key.isEmpty() || Panels(key) != nullptr)
        return nullptr;
    auto* panel = new StatusBarPanel(key, this);
    panel->SetText(text);
    const int minWidth = std::max(0, minWidthTwips / kTwipsPerPixel);
    panels_.append(panel);
    autoSizes_.append(autoSize);
    widths_.append(minWidth);
    panel->show();
    placePanels();
    updateGeometry();
    return panel;
}

StatusBarPanel* StatusBar::Panels(const QString& key) const {
    for (StatusBarPanel* panel : panels_) {
        if (panel->Key().compare(key, Qt::CaseInsensitive) == 0)
            return panel;
    }
    return nullptr;
}

StatusBarPanel* StatusBar::Panels(int index) const {
    return index >= 1 && index <= panels_.size() ? panels_.at(index - 1) : nullptr;
}

QList<PanelNeed> StatusBar::needs() const {
    QList<PanelNeed> result;
    for (qsizetype i = 0; i < panels_.size(); ++i) {
        result.append({autoSizes_[i], widths_[i], panels_[i]->sizeHint().width()});
    }
    return result;
}

void StatusBar::placePanels() {
    const int room = width() - 2 * kBarEdge;
    const QList<PanelSpan> spans = PanelSpans(needs(), room, kPanelSpacing);
    for (qsizetype i = 0; i < panels_.size(); ++i) {
        panels_[i]->setGeometry(kBarEdge + spans[i].left, kBarEdge, spans[i].width,
                                height() - 2 * kBarEdge);
    }
}

QSize StatusBar::sizeHint() const {
    // Every panel at the width it asks for.
    int width = 2 * kBarEdge - kPanelSpacing;
    for (const PanelNeed& need : needs()) {
        width +=
            kPanelSpacing +
            std::max(need.width, need.autoSize == StatusBarPanel::sbrContents ? need.contents : 0);
    }
    return QSize(std::max(width, 2 * kBarEdge), height());
}

QSize StatusBar::minimumSizeHint() const {
    // A narrow bar cuts its panels off rather than squeezing them.
    return QSize(0, height());
}

bool StatusBar::event(QEvent* event) {
    // A panel's text changed (one sized to its contents may take another width), or the bar
    // is shown after changes made while it was hidden.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        placePanels();
    }
    return QWidget::event(event);
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePanels();
}

int StatusBar::Height() const {
    return height() * kTwipsPerPixel;
}

void StatusBar::SetHeight(int twips) {
    setFixedHeight(std::max(1, twips / kTwipsPerPixel));
    fitFont();
    placePanels();
}

int StatusBar::TextRoom() const {
    return height() - 2 * kBarEdge - 2 * kBevel;
}

void StatusBar::fitFont() {
    // The desktop's font may stand taller than the bar: take it smaller until a whole line,
    // descenders included, stands in a panel.
    QFont font = QApplication::font(this);
    if (font.pixelSize() <= 0) {
        font.setPixelSize(QFontInfo(font).pixelSize());
    }
    while (font.pixelSize() > kSmallestPixelSize && QFontMetrics(font).height() > TextRoom()) {
        font.setPixelSize(font.pixelSize() - 1);
    }
    setFont(font);
}

} // namespace platform
