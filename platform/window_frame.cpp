#include "platform/window_frame.h"

#include <QGuiApplication>
#include <QWidget>

// Xlib comes last: its macros (None, Bool, Status ...) would clash with Qt's names.
#include <X11/Xlib.h>

namespace platform {

std::optional<WindowFrame> FrameOnDisplay(const QWidget* window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window ||
        !window->isVisible() || !window->testAttribute(Qt::WA_WState_Created)) {
        return std::nullopt;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr) {
        return std::nullopt;
    }
    const auto client = static_cast<Window>(window->winId());
    // Up to the child of the root that holds the window: the window manager's frame, or the
    // window itself where it has none.
    Window outermost = client;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, outermost, &root, &parent, &children, &count) == 0) {
            return std::nullopt;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root || parent == 0) {
            break;
        }
        outermost = parent;
    }
    XWindowAttributes outer{};
    XWindowAttributes inner{};
    Window child = 0;
    int left = 0;
    int top = 0;
    // Shown by Qt is not yet on the screen: a window manager maps a window only once it has
    // framed it, and meanwhile the window's place is in flux.
    if (XGetWindowAttributes(display, outermost, &outer) == 0 ||
        XGetWindowAttributes(display, client, &inner) == 0 || inner.map_state != IsViewable ||
        XTranslateCoordinates(display, client, outermost, 0, 0, &left, &top, &child) == 0) {
        return std::nullopt;
    }
    // The display counts device pixels; the program's windows count Qt's.
    const qreal ratio = window->devicePixelRatioF();
    const auto scaled = [ratio](int pixels) { return qRound(pixels / ratio); };
    const int width = outer.width + 2 * outer.border_width;
    const int height = outer.height + 2 * outer.border_width;
    left += outer.border_width;
    top += outer.border_width;
    WindowFrame result;
    result.frame = QRect(scaled(outer.x), scaled(outer.y), scaled(width), scaled(height));
    result.margins = QMargins(scaled(left), scaled(top), scaled(width - left - inner.width),
                              scaled(height - top - inner.height));
    return result;
}

} // namespace platform
