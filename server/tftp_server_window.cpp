/*
 * Builds and runs the server's main window: a main window whose client area holds a banner with a
 * hidden link underline, a picture, a transfer log view and a status bar docked at the bottom, all
 * sized from twips measures. The form object owns that window and deletes it when destroyed. Its
 * constructor builds the face and menus, then centres the window on the primary screen. Loading
 * starts the inactivity timer and binds the listener; a failed bind reports why, except in
 * automation mode, and unloads the form. Both unload handlers take the icon out of the tray and
 * close the socket, and each timer tick counts seconds towards the global minutes remaining.
 */
#include "server/tftp_server_window.h"

#include "engine/globals.h"
#include "engine/ip_range_store.h"
#include "platform/msg_box.h"
#include "platform/twips.h"
#include "server/program_icon.h"
#include "toolkit/help_menu_functions.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>

#include <cerrno>
#include <functional>

namespace {

constexpr const char* kCaption = "TFTP Server";
constexpr const char* kTrayTip = "Quorvane TFTP Server";
constexpr const char* kCannotStart = "Cannot start TFTP server.";
constexpr const char* kPortTaken = "A TFTP Server is already running on port ";
// The port is privileged: said so, with the two ways to the right to bind it, rather than
// blaming another server.
constexpr const char* kPortRefused =
    "Permission to use port %1 was refused: run the program as root, or give it the "
    "capability (as root: setcap cap_net_bind_service=ep %2).";
// Only the port number written into both bind failure messages.
constexpr int kTftpPort = 69;

// The window's design, in twips.
using platform::kTwipsPerPixel;
// Every measure below is in twips; px turns it into pixels through platform::TwipsToPixels, so the
// whole layout scales with that ratio.
constexpr int kClientWidth = 5610;
constexpr int kClientHeight = 3225;
constexpr int kBannerLeft = 720;
constexpr int kBannerTop = 60;
constexpr int kBannerWidth = 4095;
constexpr int kBannerHeight = 375;
// The link line is one pixel tall inside the banner, running from its left edge to kLinkLineEnd at
// height kLinkLineY.
constexpr int kLinkLineEnd = 2160;
constexpr int kLinkLineY = 360;
constexpr int kImageLeft = 60;
constexpr int kImageTop = 60;
constexpr int kImageSide = 480;
// The log starts below both other parts: the banner ends at 60 + 375 = 435 twips and the picture
// at 60 + 480 = 540.
constexpr int kLogTop = 600;
constexpr int kBlockPanelWidth = 600;

constexpr const char* kBannerCaption = "Quorvane.Net TFTP Server";
constexpr const char* kBannerFont = "Arial";
constexpr qreal kBannerPointSize = 14.25;
const QColor kBannerText(0, 0, 128);
constexpr int kBannerTextMargin = 2; // the panel's own inset of its caption
// fitted narrows the letters from 99 percent down to this floor and no further.
constexpr int kBannerMinStretch = 60;
const QColor kLinkLineColour(0, 0, 255);

constexpr int kHelpContext = 2000;

constexpr int px(int twips) {
    return platform::TwipsToPixels(twips);
}

bool g_automation = false;

// Where Arial is missing, its stand-in may be wider than the banner: narrow the letters rather
// than cut the caption off.
QFont fitted(QFont font, const QString& text, int room) {
    // Each pass measures the text at the current stretch. A caption that fits at once leaves the
    // font untouched; one still too wide at 60 is returned at 60 and may be cut off.
    for (int stretch = 99;
         stretch >= kBannerMinStretch && QFontMetrics(font).horizontalAdvance(text) > room;
         --stretch) {
        font.setStretch(stretch);
    }
    return font;
}

// The client area: its resize docks the status bar and then lets the form lay out the rest.
class ClientArea : public QWidget {
public:
    using QWidget::QWidget;
    // Empty until BuildFace sets it, so earlier resizes get only the base handling.
    std::function<void()> Resized;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (Resized) {
            Resized();
        }
    }
};

// The window's close box unloads the form, as every other way out does.
class MainWindowWidget : public QMainWindow {
public:
    explicit MainWindowWidget(TFTPServerWindow* form) : form_(form) {
        setCentralWidget(new ClientArea(this));
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // A form that is already unloaded is not unloaded again. The event is accepted either way,
        // so the window closes.
        if (form_->IsLoaded()) {
            form_->Unload(platform::vbFormControlMenu);
        }
        event->accept();
    }

private:
    TFTPServerWindow* form_;
};

// Called once the menu bar exists, whose height adds to the client area's.
void placeCentred(QMainWindow* window) {
    const int width = px(kClientWidth);
    // The menu bar sits above the central widget, so its height for this width is added to the
    // client height.
    window->resize(width, px(kClientHeight) + window->menuBar()->heightForWidth(width));
    // Without a primary screen the window keeps its size and stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

} // namespace

bool AutomationMode() {
    return g_automation;
}
void SetAutomationMode(bool on) {
    g_automation = on;
}

TFTPServerWindow& MainWindow() {
    // The cast holds only because the registered server factory creates TFTPServerWindow objects.
    return static_cast<TFTPServerWindow&>(TFTPServer());
}

TFTPServerWindow::TFTPServerWindow(QObject* parent)
    : TFTPServerCore(parent), Window(new MainWindowWidget(this)),
      ICMP(new platform::IcmpControl(this)), SysTray(new cSysTray(Window)),
      StatusBar(new platform::StatusBar(Window->centralWidget())),
      LogView(new TransferListView(Window->centralWidget())),
      InactivityTimer(new platform::Timer(kInactivityIntervalMs, false, this)),
      Icon(platform::IconPicture(ProgramIcon())),
      Banner(new platform::SSPanel(Window->centralWidget())), LinkLine(new QWidget(Banner)),
      Image1(new QLabel(Window->centralWidget())) {
    BuildFace();
    BuildMenus();
    placeCentred(Window);
    connect(InactivityTimer, &platform::Timer::Tick, this,
            &TFTPServerWindow::InactivityTimer_Timer);
}

TFTPServerWindow::~TFTPServerWindow() {
    // Window has no parent to delete it. The status bar, log, banner and picture were created in
    // its central widget and go with it.
    delete Window;
}

void TFTPServerWindow::BuildFace() {
    Window->setWindowTitle(QLatin1String(kCaption));
    Window->setWindowIcon(Icon->Image);
    auto* client = static_cast<ClientArea*>(Window->centralWidget());

    // The tray icon stays hidden until Form_Load puts it in the tray according to
    // Globals::TaskBar.
    SysTray->hide();
    SysTray->SetTrayIcon(platform::IconPicture(TrayIconImage()));

    StatusBar->AddPanel(QStringLiteral("Status"), QString(), platform::StatusBarPanel::sbrSpring);
    StatusBar->AddPanel(QStringLiteral("IP"), QString(), platform::StatusBarPanel::sbrContents);
    // The Block panel keeps a fixed width, while the spring Status panel takes whatever room is
    // left.
    StatusBar->AddPanel(QStringLiteral("Block"), QString(), platform::StatusBarPanel::sbrNoAutoSize,
                        kBlockPanelWidth);

    Banner->setGeometry(px(kBannerLeft), px(kBannerTop), px(kBannerWidth), px(kBannerHeight));
    Banner->SetCaption(QLatin1String(kBannerCaption));
    QFont bannerFont{QLatin1String(kBannerFont)};
    bannerFont.setPointSizeF(kBannerPointSize);
    bannerFont.setBold(true);
    // The room is the banner's contents width less the caption inset on each side.
    Banner->setFont(fitted(bannerFont, Banner->Caption(),
                           Banner->contentsRect().width() - 2 * kBannerTextMargin));
    QPalette bannerPalette = Banner->palette();
    bannerPalette.setColor(QPalette::WindowText, kBannerText);
    Banner->setPalette(bannerPalette);
    // Left-aligned, so that the link line runs under the start of the caption.
    Banner->SetAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Banner->setCursor(Qt::PointingHandCursor);
    connect(Banner, &platform::SSPanel::Click, this, &TFTPServerWindow::Banner_Click);
    connect(Banner, &platform::SSPanel::MouseEnter, this, &TFTPServerWindow::Banner_MouseEnter);
    connect(Banner, &platform::SSPanel::MouseLeave, this, &TFTPServerWindow::Banner_MouseLeave);

    LinkLine->setGeometry(0, px(kLinkLineY), px(kLinkLineEnd), 1);
    LinkLine->setAutoFillBackground(true);
    QPalette linePalette = LinkLine->palette();
    linePalette.setColor(QPalette::Window, kLinkLineColour);
    LinkLine->setPalette(linePalette);
    LinkLine->hide();

    LogView->setModel(Log);
    // Initial log height: client height less the status bar and the log's top. Later resizes
    // recompute it in Form_Resize.
    LogView->setGeometry(0, px(kLogTop), px(kClientWidth),
                         px(kClientHeight) - StatusBar->height() - px(kLogTop));

    Image1->setGeometry(px(kImageLeft), px(kImageTop), px(kImageSide), px(kImageSide));
    Image1->setPixmap(Icon->Image.pixmap(px(kImageSide), px(kImageSide)));

    // The status bar keeps its height and spans the full width at the bottom, then Form_Resize
    // fits the log between its top and the bar.
    client->Resized = [this, client] {
        // The status bar is docked at the bottom; Log follows it.
        StatusBar->setGeometry(0, client->height() - StatusBar->height(), client->width(),
                               StatusBar->height());
        Form_Resize();
    };

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), Window);
    connect(help, &QShortcut::activated, this,
            [] { HelpMenuFunctions::ShowHelpTopic(kHelpContext); });
}

void TFTPServerWindow::Show() {
    // Load can fail and unload the form through LoadFailed, so the window is shown only if the
    // form is still loaded.
    Load();
    if (IsLoaded()) {
        Window->show();
    }
}

void TFTPServerWindow::Form_Resize() {
    QWidget* client = Window->centralWidget();
    const int top = LogView->y();
    // For example, a client area 300 pixels high with a 20 pixel status bar and a log top of 40
    // gives the log a height of 240.
    const int height = client->height() - (StatusBar->height() + top);
    // The list box refuses a negative height, and a minimised window has no room at all: Log
    // then stays where it was.
    if (Window->isMinimized() || height < 0) {
        return;
    }
    LogView->setGeometry(0, top, client->width(), height);
}

void TFTPServerWindow::Banner_Click() {
    HelpMenuFunctions::OpenHomePage();
}

void TFTPServerWindow::Banner_MouseEnter() {
    LinkLine->show();
}

void TFTPServerWindow::Banner_MouseLeave() {
    LinkLine->hide();
}

void TFTPServerWindow::Form_Load() {
    InactivityTimer->SetEnabled(true);
    // The timer is enabled before binding is tried.
    if (!BindListener()) {
        LoadFailed();
        return;
    }
    // The tray icon, tip and status texts are set only after a successful bind.
    SysTray->SetInTray(Globals::TaskBar);
    SysTray->SetTrayTip(QLatin1String(kTrayTip));
    StatusBar->Panels(QStringLiteral("Status"))->SetText(Globals::RootDir);
    StatusBar->Panels(QStringLiteral("IP"))->SetText(ICMP->Property16());
    // Stored ranges that admit nobody are told where transfers are.
    ListUnreadableRanges(*Log);
}

QString TFTPServerWindow::BindFailure() const {
    // The error number from the last bind picks the message: port in use names the port, a refusal
    // gives both ways to get the right with this program's path, and anything else uses the
    // socket's own error text.
    switch (TFTP->LastError()) {
    case EADDRINUSE:
        return QLatin1String(kPortTaken) + QString::number(kTftpPort);
    case EACCES:
    case EPERM:
        return QString::fromLatin1(kPortRefused)
            .arg(kTftpPort)
            .arg(QCoreApplication::applicationFilePath());
    default:
        return TFTP->LastErrorText();
    }
}

void TFTPServerWindow::LoadFailed() {
    // In automation mode nobody is there to read a message box, so none is shown.
    if (!AutomationMode()) {
        platform::MsgBox(QLatin1String(kCannotStart) + QLatin1Char('\r') + BindFailure(),
                         platform::vbCritical | platform::vbOKOnly,
                         QLatin1String(platform::kDefaultMsgBoxTitle));
    }
    Unload();
}

// Both unload handlers take the icon out of the tray and close the socket; doing it twice is
// harmless.
void TFTPServerWindow::Withdraw() {
    SysTray->SetInTray(false);
    TFTP->Close();
}

void TFTPServerWindow::Form_QueryUnload(int& cancel, platform::UnloadMode mode) {
    Q_UNUSED(cancel);
    Q_UNUSED(mode);
    Withdraw();
}

void TFTPServerWindow::Form_Unload(int& cancel) {
    Q_UNUSED(cancel);
    Withdraw();
    InactivityTimer->SetEnabled(false);
    Window->hide();
}

void TFTPServerWindow::InactivityTimer_Timer() {
    // Each tick adds the timer interval in whole seconds, rounded. With a 1000 ms interval, every
    // 60 ticks take one minute off.
    InactivitySeconds =
        qint16(qRound(double(InactivityTimer->Interval()) / 1000.0 + InactivitySeconds));
    if (InactivitySeconds >= 60) {
        --Globals::MinutesRemaining;
        if (Globals::MinutesRemaining <= 0) {
            // The exit path runs once the remaining minutes reach zero or below.
            ExitSelection_Click();
        }
        InactivitySeconds = 0;
    }
}
