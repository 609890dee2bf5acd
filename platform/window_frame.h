#pragma once

#include <QMargins>
#include <QRect>

#include <optional>

class QWidget;

namespace platform {

// A shown window with the frame its window manager put round it (title bar and borders).
struct WindowFrame {
    QRect frame;      // in the screen's coordinates
    QMargins margins; // from the window's own edges out to the frame's
};

// The frame round a shown top-level window, as the display has it now. Qt learns of a frame
// only some time after the window manager made it, so a window that has just opened reads as
// unframed from Qt. Nothing off X11, or for a window not on the screen yet (Qt has shown it,
// but the window manager has not yet framed and mapped it).
std::optional<WindowFrame> FrameOnDisplay(const QWidget* window);

} // namespace platform
