#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Where the program's windows open. A window that asks for no place is put wherever the window
// manager likes: twm lets its title bar run off the top of the screen, openbox may put it far
// from the window it came from. So the program asks for the place of the windows it opens, as
// a frame (the window with the window manager's title bar and borders) that stands wholly on
// the screen.
namespace platform {

// A frame of `frameSize` centred over `over`, moved as little as it takes to stand wholly on
// `screen`; one larger than the screen keeps its top-left corner on it.
QRect CentredOver(const QRect& over, const QSize& frameSize, const QRect& screen);

// A frame on `screen` beside the frames `avoid`, covering none of them: of `preferred` size
// where the screen has room for that beside them (on their right first, then on their left,
// below and above), else as large as the widest room beside them allows, but no smaller than
// `smallest`. Where not even that fits, it has `preferred` size (at most the screen's) and
// covers as little of them as it can. With nothing to avoid it stands in the screen's middle.
QRect Beside(const QList<QRect>& avoid, const QSize& preferred, const QSize& smallest,
             const QRect& screen);

// ---- on the desktop -----------------------------------------------------------------------

// The margins the window manager's frame will add round a window that is not shown yet: those
// round a shown window of the program (the active one first), else a guess at a title bar and
// borders; none off a desktop (offscreen).
QMargins ExpectedFrameMargins();
// The frame round a shown window (for one that is not framed yet, the frame it is expected to
// get), and its margins round the window.
QRect ShownFrame(const QWidget* window);
QMargins ShownFrameMargins(const QWidget* window);
// The frames of the program's windows on the screen now, `except` left out.
QList<QRect> ShownWindowFrames(const QWidget* except);
// The part of the screen that windows may take, on the screen of `near` (the primary screen
// without it).
QRect AvailableScreenArea(const QWidget* near = nullptr);
// Asks for a window that is not shown yet to open with its frame at `frame`: its own size is
// the frame's less `margins`.
void PlaceFrame(QWidget* window, const QRect& frame, const QMargins& margins);

} // namespace platform
