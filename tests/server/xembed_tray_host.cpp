// A bare XEmbed tray host, as a panel's notification area is to programs: it takes the tray
// selection of screen 0, announces itself to every client on the display, and prints one line
// "dock <window>" for each icon that asks to be docked. It ends after the seconds given
// (default 60), so that a failing test cannot leave it behind.
//
//   xembed_tray_host [SECONDS] [panel]
//
// With "panel" it also shows a panel of its own colour (RGB 200, 150, 60) along the foot of
// the screen, beside no window manager, and embeds each icon there in a square slot of
// kSlot pixels, as a panel's tray does; it then prints "slot <x> <y> <width> <height>" in the
// screen's coordinates. Without it, it embeds nothing and draws nothing.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;
constexpr long kXEmbedVersion = 0;
constexpr int kPanelWidth = 240;
constexpr int kPanelHeight = 32;
constexpr int kSlot = 24;
constexpr unsigned long kPanelColour = 0xC8963C; // 200, 150, 60 on a 24-bit TrueColor screen

// An icon may go before the host has embedded it (Qt makes its icon window again as it docks):
// as a panel does, the host passes over the calls that failed for it rather than end.
bool g_iconGone = false;
int NoteGoneIcon(Display*, XErrorEvent* error) {
    if (error->error_code == BadWindow) {
        g_iconGone = true;
    }
    return 0;
}

// Sends a 32-bit client message of the type to the window, its data from l[1] on (l[0] is the
// time), to the clients that select `mask` on it.
void SendClientMessage(Display* display, Window window, Atom type, long mask, long l1, long l2,
                       long l3, long l4) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = type;
    message.xclient.format = 32;
    message.xclient.data.l[0] = CurrentTime;
    message.xclient.data.l[1] = l1;
    message.xclient.data.l[2] = l2;
    message.xclient.data.l[3] = l3;
    message.xclient.data.l[4] = l4;
    XSendEvent(display, window, False, mask, &message);
}

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const bool panel = argc > 2 && std::strcmp(argv[2], "panel") == 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom manager = XInternAtom(display, "MANAGER", False);
    const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    const Atom xembed = XInternAtom(display, "_XEMBED", False);
    XSetErrorHandler(NoteGoneIcon);

    Window tray = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    int panelX = 0;
    int panelY = 0;
    if (panel) {
        // A panel stays out of the window manager's hands: it is no window the user arranges.
        panelX = DisplayWidth(display, screen) - kPanelWidth;
        panelY = DisplayHeight(display, screen) - kPanelHeight;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = kPanelColour;
        tray = XCreateWindow(display, root, panelX, panelY, kPanelWidth, kPanelHeight, 0,
                             CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display, tray);
    }
    const long horizontal = 0;
    XChangeProperty(display, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&horizontal), 1);
    XSetSelectionOwner(display, selection, tray, CurrentTime);
    if (XGetSelectionOwner(display, selection) != tray) {
        std::fprintf(stderr, "the tray selection is taken\n");
        return 1;
    }

    SendClientMessage(display, root, manager, StructureNotifyMask, static_cast<long>(selection),
                      static_cast<long>(tray), 0, 0);
    XFlush(display);
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<Window> docked; // from the right, as they came
    const std::time_t end = std::time(nullptr) + seconds;
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    while (std::time(nullptr) < end) {
        if (XPending(display) == 0) {
            poll(&fd, 1, 200);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // An icon that goes gives its slot up, as in a panel's tray.
        if (event.type == DestroyNotify) {
            docked.erase(std::remove(docked.begin(), docked.end(), event.xdestroywindow.window),
                         docked.end());
            continue;
        }
        if (event.type != ClientMessage || event.xclient.message_type != opcode ||
            event.xclient.data.l[1] != kRequestDock) {
            continue;
        }
        const auto icon = static_cast<Window>(event.xclient.data.l[2]);
        std::printf("dock %ld\n", event.xclient.data.l[2]);
        if (panel) {
            // Into the next slot from the right, told that it is embedded, and shown.
            docked.push_back(icon);
            g_iconGone = false;
            const int x = kPanelWidth - int(docked.size()) * (kSlot + 4);
            const int y = (kPanelHeight - kSlot) / 2;
            XSelectInput(display, icon, StructureNotifyMask);
            XReparentWindow(display, icon, tray, x, y);
            XResizeWindow(display, icon, kSlot, kSlot);
            SendClientMessage(display, icon, xembed, NoEventMask, kEmbeddedNotify, 0,
                              static_cast<long>(tray), kXEmbedVersion);
            XMapRaised(display, icon);
            XSync(display, False);
            if (g_iconGone) {
                docked.erase(std::remove(docked.begin(), docked.end(), icon), docked.end());
            } else {
                std::printf("slot %d %d %d %d\n", panelX + x, panelY + y, kSlot, kSlot);
            }
        }
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
