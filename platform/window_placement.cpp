#include "platform/window_placement.h"

#include "platform/window_frame.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>

namespace platform {

namespace {

// A title bar and thin borders, as most window managers draw them.
const QMargins kGuessedFrameMargins(4, 30, 4, 4);

// Moves `frame` as little as it takes to stand on `screen`; a frame larger than the screen
// keeps its top-left corner on it.
QRect keptOn(QRect frame, const QRect& screen) {
    frame.moveLeft(std::max(screen.left(),
                            std::min(frame.left(), screen.x() + screen.width() - frame.width())));
    frame.moveTop(std::max(screen.top(),
                           std::min(frame.top(), screen.y() + screen.height() - frame.height())));
    return frame;
}

QRect boundsOf(const QList<QRect>& rects) {
    QRect bounds;
    for (const QRect& r : rects) {
        bounds = bounds.united(r);
    }
    return bounds;
}

qint64 area(const QRect& r) {
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

qint64 covered(const QRect& frame, const QList<QRect>& avoid) {
    qint64 total = 0;
    for (const QRect& r : avoid) {
        total += area(frame.intersected(r));
    }
    return total;
}

enum class Side { Right, Left, Below, Above };
constexpr std::array<Side, 4> kSides{Side::Right, Side::Left, Side::Below, Side::Above};

// The screen's room on one side of `bounds`.
QRect roomBeside(const QRect& bounds, const QRect& screen, Side side) {
    const int screenRight = screen.x() + screen.width();
    const int screenBottom = screen.y() + screen.height();
    const int boundsRight = bounds.x() + bounds.width();
    const int boundsBottom = bounds.y() + bounds.height();
    switch (side) {
    case Side::Right:
        return QRect(QPoint(boundsRight, screen.y()), QPoint(screenRight - 1, screenBottom - 1));
    case Side::Left:
        return QRect(screen.topLeft(), QPoint(bounds.x() - 1, screenBottom - 1));
    case Side::Below:
        return QRect(QPoint(screen.x(), boundsBottom), QPoint(screenRight - 1, screenBottom - 1));
    case Side::Above:
        return QRect(screen.topLeft(), QPoint(screenRight - 1, bounds.y() - 1));
    }
    return {};
}

// A frame of `size` against that side of `bounds`, level with their middle, kept on `screen`.
QRect against(const QRect& bounds, const QSize& size, const QRect& screen, Side side) {
    QRect frame(QPoint(), size);
    frame.moveCenter(bounds.center());
    switch (side) {
    case Side::Right:
        frame.moveLeft(bounds.x() + bounds.width());
        break;
    case Side::Left:
        frame.moveRight(bounds.x() - 1);
        break;
    case Side::Below:
        frame.moveTop(bounds.y() + bounds.height());
        break;
    case Side::Above:
        frame.moveBottom(bounds.y() - 1);
        break;
    }
    return keptOn(frame, screen);
}

// A window of the program that the window manager frames and the user arranges: not a menu, a
// tip, or the tray icon's own window, which the tray holds.
bool framedWindow(const QWidget* w) {
    if (!w->isVisible() || w->isMinimized()) {
        return false;
    }
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen &&
           !(w->windowFlags() & Qt::BypassWindowManagerHint);
}

bool holds(const QRect& room, const QSize& size) {
    return !room.isEmpty() && room.width() >= size.width() && room.height() >= size.height();
}

} // namespace

QRect CentredOver(const QRect& over, const QSize& frameSize, const QRect& screen) {
    QRect frame(QPoint(), frameSize);
    frame.moveCenter(over.center());
    return keptOn(frame, screen);
}

QRect Beside(const QList<QRect>& avoid, const QSize& preferred, const QSize& smallest,
             const QRect& screen) {
    QList<QRect> shown;
    for (const QRect& r : avoid) {
        if (r.intersects(screen)) {
            shown.append(r.intersected(screen));
        }
    }
    const QSize size = preferred.boundedTo(screen.size());
    if (shown.isEmpty()) {
        return CentredOver(screen, size, screen);
    }
    const QRect bounds = boundsOf(shown);
    for (Side side : kSides) {
        if (holds(roomBeside(bounds, screen, side), size)) {
            return against(bounds, size, screen, side);
        }
    }
    // Less room than that: the widest room that holds the smallest frame, filled.
    QRect best;
    for (Side side : kSides) {
        const QRect room = roomBeside(bounds, screen, side);
        if (holds(room, smallest)) {
            const QRect frame = against(bounds, size.boundedTo(room.size()), screen, side);
            if (area(frame) > area(best)) {
                best = frame;
            }
        }
    }
    if (!best.isEmpty()) {
        return best;
    }
    // No room at all: beside them still, where it covers least of them.
    for (Side side : kSides) {
        const QRect frame = against(bounds, size, screen, side);
        if (best.isEmpty() || covered(frame, shown) < covered(best, shown)) {
            best = frame;
        }
    }
    return best;
}

QMargins ExpectedFrameMargins() {
    // Only on a desktop do windows get frames.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return {};
    }
    QList<QWidget*> windows = QApplication::topLevelWidgets();
    if (QWidget* active = QApplication::activeWindow()) {
        windows.prepend(active);
    }
    for (const QWidget* w : windows) {
        if (!framedWindow(w)) {
            continue;
        }
        const QMargins margins = ShownFrameMargins(w);
        if (!margins.isNull()) {
            return margins;
        }
    }
    // No framed window to go by: rather too much than too little, so that it stays on the
    // screen.
    return kGuessedFrameMargins;
}

QList<QRect> ShownWindowFrames(const QWidget* except) {
    QList<QRect> frames;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w != except && framedWindow(w)) {
            frames.append(ShownFrame(w));
        }
    }
    return frames;
}

QRect ShownFrame(const QWidget* window) {
    if (const std::optional<WindowFrame> onDisplay = FrameOnDisplay(window)) {
        return onDisplay->frame;
    }
    // Shown, but not yet framed as far as anyone knows: it will be, as the others are.
    const QRect frame = window->frameGeometry();
    return frame == window->geometry() ? frame.marginsAdded(ExpectedFrameMargins()) : frame;
}

QMargins ShownFrameMargins(const QWidget* window) {
    if (const std::optional<WindowFrame> onDisplay = FrameOnDisplay(window)) {
        return onDisplay->margins;
    }
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                    frame.right() - inner.right(), frame.bottom() - inner.bottom());
}

QRect AvailableScreenArea(const QWidget* near) {
    const QScreen* screen = near ? near->screen() : nullptr;
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->availableGeometry() : QRect();
}

void PlaceFrame(QWidget* window, const QRect& frame, const QMargins& margins) {
    window->resize(frame.marginsRemoved(margins).size());
    // Before the window exists on the display a move places its frame; after, the window.
    if (window->testAttribute(Qt::WA_WState_Created)) {
        window->move(frame.topLeft() + QPoint(margins.left(), margins.top()));
    } else {
        window->move(frame.topLeft());
    }
}

} // namespace platform
