#pragma once

#include "platform/twips.h"
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

namespace platform {

// One text panel of a status bar; its text is its default member.
class StatusBarPanel : public QLabel {
    Q_OBJECT
public:
    enum AutoSize { sbrNoAutoSize = 0, sbrSpring = 1, sbrContents = 2 };

    StatusBarPanel(const QString& key, QWidget* parent = nullptr);

    QString Key() const { return key_; }
    QString Text() const { return text(); }
    void SetText(const QString& text) { setText(text); }

protected:
    // The text stops at the panel's bevel, however long it is.
    void paintEvent(QPaintEvent* event) override;

private:
    QString key_;
};

// What a panel asks of the bar's width: a fixed panel its width, a panel sized to contents
// the larger of its least width and its text's, a spring panel its least width and a share of
// what the others leave.
struct PanelNeed {
    StatusBarPanel::AutoSize autoSize = StatusBarPanel::sbrNoAutoSize;
    int width = 0;    // the fixed or least width
    int contents = 0; // the width its text takes
};
struct PanelSpan {
    int left = 0; // from the bar's inner edge
    int width = 0;
    bool operator==(const PanelSpan&) const = default;
};
// The panels' places, left to right with `spacing` between them, across `room` pixels. What
// passes the end of the room is cut off there: a panel never runs into the next one, and a
// panel wholly past the end has no width.
QList<PanelSpan> PanelSpans(const QList<PanelNeed>& panels, int room, int spacing);

// A status bar of keyed text panels, in the order they were added.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultHeightTwips = 255;

    explicit StatusBar(QWidget* parent = nullptr);

    // Adds a panel at the end. A spring panel takes the width left over; the others keep at
    // least `minWidthTwips` and grow with their text when sized to contents. Returns the panel,
    // or nullptr when the key is empty or taken.
    StatusBarPanel* AddPanel(const QString& key, const QString& text = QString(),
                             StatusBarPanel::AutoSize autoSize = StatusBarPanel::sbrNoAutoSize,
                             int minWidthTwips = 1440);
    // The panel with that key (keys ignore case), or nullptr when there is none.
    StatusBarPanel* Panels(const QString& key) const;
    // The panel at a position from 1, or nullptr.
    StatusBarPanel* Panels(int index) const;
    int PanelCount() const { return panels_.size(); }

    // The bar's height in twips. The panels' font is fitted to it, so that their text shows
    // whole.
    int Height() const;
    void SetHeight(int twips);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The height in pixels a panel's text has in the bar.
    int TextRoom() const;
    void fitFont();
    QList<PanelNeed> needs() const;
    void placePanels();

    QList<StatusBarPanel*> panels_;
    QList<StatusBarPanel::AutoSize> autoSizes_;
    QList<int> widths_;
};

} // namespace platform
