/*
 * Qt Test cases for the About box, driven both through the in-process AboutDialog classes and
 * through the plugin that HelpMenuFunctions::ShowAboutBox finds by a registry entry. initTestCase
 * points the registry at a file in a temporary folder and swaps message boxes, link opening and
 * sleeping for hooks that only record into the fixture's fields, so no case shows a real dialog,
 * opens a browser or really waits. init clears the registrations and the recorded calls before
 * each case, and cleanup closes every top-level window and waits until the About form and all
 * three credits windows are gone. Most cases open the box through showAbout, find it with
 * AboutForm::Existing, feed it synthetic mouse and key events, then compare geometry, fonts,
 * cursors, clipboard text and the recorded calls.
 */
#include "about/about_dialog.h"
#include "about/about_form.h"
#include "about/about_library.h"
#include "about/about_pictures.h"
#include "about/easter_egg_form.h"
#include "about/wait.h"
#include "platform/com_object.h"
#include "platform/msg_box.h"
#include "platform/registry.h"
#include "platform/ss_panel.h"
#include "platform/timer.h"
#include "toolkit/about_box.h"
#include "x_windows.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPluginLoader>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

#ifndef KELVARING_PLUGIN_PATH
#error "the build names the About library's plugin file"
#endif

using namespace Kelvaring;

namespace {

// Joins the pieces of expected clipboard text, so expectations are built from the same parts the
// copy command puts together.
const QString kCrLf = QStringLiteral("\r\n");
// The identity texts the server hands to the About box.
const QString kProgramName = QStringLiteral("Drovemoor TFTP Server");
const QString kPackageName = QStringLiteral("Quorvane.Net");
const QString kSubTitle = QStringLiteral("Trivial File Transfer Protocol server for Linux");

// Builds a plain 32 x 32 red icon as a picture reference. Cases that compare the picture pointer
// keep one result in a local and hand that same reference on, rather than calling this twice.
platform::PictureRef redIcon() {
    QPixmap square(32, 32);
    square.fill(Qt::red);
    return platform::IconPicture(QIcon(square));
}

// Uses the in-process AboutDialog the way a caller would: four texts and an icon, then Show. The
// dialog object is destroyed on return while its window stays open, so cases look the window up
// afterwards through AboutForm::Existing. A null icon is passed on as it is.
void showAbout(const QString& program, const QString& package, const QString& subTitle,
               const QString& version, const platform::PictureRef& icon = nullptr) {
    AboutDialog about;
    about.SetProgramName(program);
    about.SetPackageName(package);
    about.SetSubTitle(subTitle);
    about.SetVersionInfo(version);
    about.SetProgIcon(icon);
    about.Show();
}

// The About window that a loaded plugin shows (not this program's own copy of the classes).
QWidget* pluginAboutWindow() {
    // Both copies of the form carry the object name AboutForm, so the one built by this program
    // (AboutForm::Existing) is skipped and only a visible one counts. Returns null once the
    // plugin's window has closed, which is what the close checks wait for.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("AboutForm") && w != AboutForm::Existing() &&
            w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

// Snapshot of the visible top-level widgets; comparing one taken before a call with one taken
// after tells whether that call opened anything.
QList<QWidget*> visibleWindows() {
    QList<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) {
            shown.append(w);
        }
    }
    return shown;
}

// A centre point of a widget that lies outside another one inside it.
QPoint pointOutside(QWidget* outer, QWidget* inner) {
    // inner's geometry is in its parent's coordinates, so shifting by outer's position gives the
    // hole in outer's own coordinates only when both share that parent. The x lies midway between
    // the hole's right edge and outer's right edge: with outer 200 wide and the hole ending at 60,
    // x = 60 + (200 - 60) / 2 = 130; the y is half outer's height.
    const QRect hole = inner->geometry().translated(-outer->pos());
    return QPoint(hole.right() + (outer->width() - hole.right()) / 2, outer->height() / 2);
}

} // namespace

// Each private slot is one test case, run in the order declared, with init before and cleanup
// after it; a slot ending in _data supplies the rows for the slot of the same name, which then
// runs once per row.
class TstAboutDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultVersionTextBytes();
    void showAboutBoxWithoutLibraryShowsAndSaysNothing();
    void showAboutBoxHandsTheLibraryItsTexts_data();
    void showAboutBoxHandsTheLibraryItsTexts();

    void newObjectHoldsNothing();
    void showFillsTheWindow();
    void packageNameFitTest_data();
    void packageNameFitTest();
    void openWindowIsReusedClosedOneStartsAfresh();
    void enterAndEscClose_data();
    void enterAndEscClose();
    void copyMenuOnTheRightButton_data();
    void copyMenuOnTheRightButton();
    void copyBuildsTextFromTheCaptions_data();
    void copyBuildsTextFromTheCaptions();
    void waitBlocksInTenths_data();
    void waitBlocksInTenths();
    void webLinksPauseUnderTheHourglass_data();
    void webLinksPauseUnderTheHourglass();
    void doubleClickOpensALinkOnce_data();
    void doubleClickOpensALinkOnce();

    void handCursorIsBlackOnWhite();
    void picturesKeepTheirShadesAt256Colours_data();
    void picturesKeepTheirShadesAt256Colours();
    void libraryIdentityTexts();

    void hotSpotsOpenCreditsWindows_data();
    void hotSpotsOpenCreditsWindows();
    void soundFileBySecond_data();
    void soundFileBySecond();
    void openCreditsWindowIsNotLoadedAgain();
    void linkUnderlinesOnFirstMove();
    void creditsWindowsOutliveTheAboutWindow();
    void windowsTakeTheKeysWhenTheyOpen_data();
    void windowsTakeTheKeysWhenTheyOpen();
    void creditsWindowsOpenWhollyOnTheScreen_data();
    void creditsWindowsOpenWhollyOnTheScreen();

    void screenshots();

private:
    // Shared by cleanup; closes whatever a case left open, popups included.
    void closeEverything();

    // Lives for the whole run; holds the registry file and the program folder and is removed with
    // the fixture.
    QTemporaryDir work_;
    // Holds no library, and is set as the COM search folder, so the About library can only be
    // found through a registry entry.
    QString emptyFolder_;
    // Addresses the link hook was asked to open, in order; emptied by init.
    QStringList opened_;
    // Milliseconds of each call to the sleep hook; Wait and the link pauses are measured by the
    // size of this list.
    QList<int> sleeps_;
    // Two pointer shapes per sleep, the watched control's and then its top-level window's,
    // recorded only while sleeper_ is set.
    QList<Qt::CursorShape> cursorsDuringSleep_;
    QPointer<QWidget> sleeper_; // the window whose pointer the pause should show
    // Message boxes raised through the responder; a case that expects silence checks this is still
    // zero.
    int boxes_ = 0;
    // Messages of warning level or worse counted by countWarnings while warningCounter points
    // here.
    int warnings_ = 0;
    // When engaged, holds a platform::VirtualTime built from a fixed moment, which cases use to
    // choose the second a credits window sees when it loads; cleanup resets it after each case.
    std::optional<platform::VirtualTime> time_;
};

namespace {
// Target of countWarnings; null outside the stretch in which a case installs the handler, so
// messages at other times go on uncounted.
int* warningCounter = nullptr;
QtMessageHandler previousHandler = nullptr;

// Counts every message above info level, that is warnings, criticals and fatals, and then hands
// each message, counted or not, to the handler it replaced so the output still appears.
void countWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && warningCounter) {
        ++*warningCounter;
    }
    previousHandler(type, context, text);
}
} // namespace

// Runs once, before every case.
void TstAboutDialog::initTestCase() {
    // Without a valid temporary folder there is nowhere for the registry file, so the run stops at
    // once.
    QVERIFY(work_.isValid());
    // One registry for the whole run: a loaded plugin keeps its own connection to it.
    qputenv("QUORVANE_REGISTRY", QFile::encodeName(work_.filePath("registry.sqlite3")));
    // Reopened after the variable is set so the registry code uses the new file and not a
    // connection opened earlier.
    RegistryReopenForTests();
    emptyFolder_ = work_.filePath("program");
    QVERIFY(QDir().mkpath(emptyFolder_));
    // Each message box is answered OK at once and counted, so none can block a case and a case can
    // assert that none appeared.
    platform::SetMsgBoxResponder([this](const QString&, int, const QString&) {
        ++boxes_;
        return int(platform::vbOK);
    });
    // Links are recorded instead of opened.
    SetUrlOpenerForTests([this](const QString& address) { opened_.append(address); });
    // Sleeps return at once and are logged. While a control is watched, the pointer of the control
    // and of its window are sampled on each sleep, two entries per step, which is why
    // webLinksPauseUnderTheHourglass expects 2 * steps shapes.
    SetSleepForTests([this](int ms) {
        sleeps_.append(ms);
        if (sleeper_) {
            cursorsDuringSleep_.append(sleeper_->cursor().shape());
            cursorsDuringSleep_.append(sleeper_->window()->cursor().shape());
        }
    });
}

// Runs before each case and before each data row.
void TstAboutDialog::init() {
    // A registration made by one case, such as the plugin path, must not reach the next.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "");
    // The library is then never found beside the program, only through the registry.
    platform::SetComSearchFolderForTests(emptyFolder_);
    opened_.clear();
    sleeps_.clear();
    cursorsDuringSleep_.clear();
    boxes_ = 0;
}

// Runs after each case, a failed one included.
void TstAboutDialog::cleanup() {
    closeEverything();
    time_.reset();
    // The sleep hook stops sampling pointer shapes.
    sleeper_ = nullptr;
}

// close() may only schedule deletion, so each QTRY_VERIFY processes events until the About form or
// a credits window reports none left; one still open at the timeout fails the case.
void TstAboutDialog::closeEverything() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        w->close();
    }
    QTRY_VERIFY(!AboutForm::Existing());
    QTRY_VERIFY(!EasterEggForm::Existing(CreditsWindow::EasterEggVardle));
    QTRY_VERIFY(!EasterEggForm::Existing(CreditsWindow::EasterEggTembrin));
    QTRY_VERIFY(!EasterEggForm::Existing(CreditsWindow::EasterEggMurrask));
}

// Compared as UTF-8 bytes, so every CR LF and the two spaces before the second one must match
// exactly.
void TstAboutDialog::defaultVersionTextBytes() {
    const QByteArray expected = "Quorvane.Net TFTP Server\r\n"
                                "Drovemoor Version 5.3.23  \r\n"
                                "Copyright (C) 2003-2026 Quorvane.Net. All rights reserved.\r\n";
    QCOMPARE(HelpMenuFunctions::DefaultVersionText().toUtf8(), expected);
}

// Nothing found means nothing happens: no new window, no message box and no logged warning.
void TstAboutDialog::showAboutBoxWithoutLibraryShowsAndSaysNothing() {
    // Unregistered and not beside the program; then registered to a file that is gone.
    warningCounter = &warnings_;
    warnings_ = 0;
    // Installed before any ShowAboutBox call, so warnings raised by the lookup itself are counted
    // too.
    previousHandler = qInstallMessageHandler(countWarnings);
    const QList<QWidget*> before = visibleWindows();
    // Once with an icon and no text, once with text and no icon, covering each argument left
    // empty.
    HelpMenuFunctions::ShowAboutBox(redIcon(), QString());
    HelpMenuFunctions::ShowAboutBox(nullptr, QStringLiteral("given text"));
    HKEY key = 0;
    // Registers the class under a folder that does not exist, so the lookup finds an entry but
    // loading it fails.
    QCOMPARE(RegCreateKeyA(HKEY_CLASSES_ROOT, "Kelvaring.AboutDialog\\InprocServer32", &key),
             ERROR_SUCCESS);
    const QByteArray gone = QFile::encodeName(work_.filePath("gone/libkelvaring.so"));
    // The size counts the terminating null byte, which REG_SZ data includes.
    RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(gone.constData()),
                   static_cast<DWORD>(gone.size() + 1));
    RegCloseKey(key);
    HelpMenuFunctions::ShowAboutBox(redIcon(), QString());
    // Gives a window or message posted later by the calls time to arrive before the checks.
    QTest::qWait(50);
    // The old handler goes back before the comparisons, because a failing comparison returns from
    // the case and would otherwise leave this handler counting.
    qInstallMessageHandler(previousHandler);
    warningCounter = nullptr;
    QCOMPARE(visibleWindows(), before);
    QCOMPARE(boxes_, 0);
    QCOMPARE(warnings_, 0);
}

// An empty text stands for the default version text; any other text is passed on unchanged, its CR
// LF included.
void TstAboutDialog::showAboutBoxHandsTheLibraryItsTexts_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty text gives the default")
        << QString() << HelpMenuFunctions::DefaultVersionText();
    QTest::newRow("text given") << QStringLiteral("Build 7\r\nlocal") << "Build 7\r\nlocal";
}

void TstAboutDialog::showAboutBoxHandsTheLibraryItsTexts() {
    QFETCH(QString, given);
    QFETCH(QString, shown);
    HKEY key = 0;
    QCOMPARE(RegCreateKeyA(HKEY_CLASSES_ROOT, "Kelvaring.AboutDialog\\InprocServer32", &key),
             ERROR_SUCCESS);
    // The real plugin file, named at build time, is registered so that ShowAboutBox loads it.
    const QByteArray plugin(KELVARING_PLUGIN_PATH);
    RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(plugin.constData()),
                   static_cast<DWORD>(plugin.size() + 1));
    RegCloseKey(key);

    HelpMenuFunctions::ShowAboutBox(redIcon(), given);
    // Show returned and the object is gone; the library's window stays.
    QWidget* window = pluginAboutWindow();
    QVERIFY(window);
    // Found by object name, because the plugin's form is its own copy of the class and not
    // AboutForm in this program.
    QCOMPARE(window->findChild<QLabel*>("ProgramName")->text(), kProgramName);
    QCOMPARE(window->findChild<QLabel*>("PackageName")->text(), kPackageName);
    QCOMPARE(window->findChild<QLabel*>("SubTitle")->text(), kSubTitle);
    // The version panel's caption, as the copy menu reads it.
    window->findChild<QAction*>("CopySelection")->trigger();
    // Program, subtitle, version, an empty line and package, each ended by CR LF; in the default
    // row the version text's own final CR LF adds one more blank line.
    QCOMPARE(QGuiApplication::clipboard()->text(), kProgramName + kCrLf + kSubTitle + kCrLf +
                                                       shown + kCrLf + kCrLf + kPackageName +
                                                       kCrLf);
    window->findChild<QPushButton*>("Done_Button")->click();
    // Waits until the plugin's window is closed, so the next row starts without it.
    QTRY_VERIFY(!pluginAboutWindow());
}

// Building the dialog sets no text and no icon and creates no window; only Show does.
void TstAboutDialog::newObjectHoldsNothing() {
    AboutDialog about;
    QCOMPARE(about.ProgramName(), QString());
    QCOMPARE(about.PackageName(), QString());
    QCOMPARE(about.SubTitle(), QString());
    QCOMPARE(about.VersionInfo(), QString());
    QVERIFY(!about.ProgIcon());
    QVERIFY(!AboutForm::Existing());
}

void TstAboutDialog::showFillsTheWindow() {
    const platform::PictureRef icon = redIcon();
    showAbout(QStringLiteral("Prog"), QStringLiteral("Pack"), QStringLiteral("Sub"),
              QStringLiteral("one\r\ntwo"), icon);
    AboutForm* form = AboutForm::Existing();
    QVERIFY(form);
    QVERIFY(form->isVisible());
    // Top-level and modeless: it has no parent widget and blocks no other window.
    QVERIFY(!form->parentWidget());
    QVERIFY(!form->isModal());
    QCOMPARE(form->windowTitle(), QString());
    QCOMPARE(form->size(), QSize(441, 251));
    QCOMPARE(form->VersionInfo->Caption(), QStringLiteral("one\r\ntwo"));
    // The caption keeps its CR LF, while the line list splits on it with no empty trailing entry.
    QCOMPARE(form->VersionInfo->CaptionLines(), (QStringList{"one", "two"}));
    // The very object passed in, compared by pointer.
    QCOMPARE(form->ProgramIcon->Picture().get(), icon.get());
    QCOMPARE(form->ProgramIcon->geometry(), QRect(12, 56, 32, 32));

    const std::pair<QLabel*, QLabel*> pairs[] = {{form->ProgramName, form->ProgramShadow},
                                                 {form->PackageName, form->PackageShadow},
                                                 {form->SubTitle, form->SubTitleShadow}};
    // children() lists siblings in stacking order, bottom first, so a larger index means drawn
    // above.
    const QObjectList stacking = form->children();
    for (const auto& [label, shadow] : pairs) {
        QCOMPARE(shadow->text(), label->text());
        QCOMPARE(shadow->size(), label->size());
        // 20 twips down and right, and drawn beneath its label.
        QCOMPARE(shadow->pos(), label->pos() + QPoint(1, 1));
        QVERIFY(stacking.indexOf(label) > stacking.indexOf(shadow));
        QCOMPARE(label->font().family(), QStringLiteral("Arial"));
        QVERIFY(label->font().bold());
        QCOMPARE(shadow->palette().color(QPalette::WindowText), QColor(192, 192, 192));
    }
    QCOMPARE(form->ProgramName->text(), QStringLiteral("Prog"));
    QCOMPARE(form->ProgramName->font().pointSizeF(), 15.75);
    QCOMPARE(form->SubTitle->font().pointSizeF(), 9.75);
    QCOMPARE(form->PackageName->font().pointSizeF(), 12.0);
    // The child windows lie above the labels.
    QVERIFY(stacking.indexOf(form->Done_Button) > stacking.indexOf(form->PackageName));
    QVERIFY(stacking.indexOf(form->VersionInfo) > stacking.indexOf(form->ProgramName));
    QCOMPARE(form->Done_Button->text(), QStringLiteral("Done"));
    QVERIFY(form->Done_Button->isDefault());
    // Both links show the bitmap hand, whose hot spot (12, 6) matches HandCursor, while the emblem
    // keeps the plain arrow.
    QCOMPARE(form->PackageName->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(form->WebHotSpot->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(form->PackageName->cursor().hotSpot(), QPoint(12, 6));
    QCOMPARE(form->EasterEggHotSpot->cursor().shape(), Qt::ArrowCursor);
    // A click on the start of the wordmark goes to its own hot spot, not to the link.
    QCOMPARE(form->childAt(form->VardleEgg->geometry().center()), form->VardleEgg);
    // The emblem's centre must likewise land on the emblem's own hot spot.
    QCOMPARE(form->childAt(form->EasterEggHotSpot->geometry().center()), form->EasterEggHotSpot);
}

// The name's right edge is left + width: 180 + 5120 = 5300 = 5400 - 100, small; 180 + 5119 = 5299,
// 101 short, normal; 180 + 6000 = 6180, past Done, small; 180 + 900 = 1080, normal.
void TstAboutDialog::packageNameFitTest_data() {
    QTest::addColumn<float>("width");
    QTest::addColumn<bool>("small");
    // Left 180, "Done" at 5400: the name may reach up to 100 twips short of the button.
    QTest::newRow("ends 100 twips before Done") << 5120.0f << true;
    QTest::newRow("ends 101 twips before Done") << 5119.0f << false;
    QTest::newRow("runs under Done") << 6000.0f << true;
    QTest::newRow("short") << 900.0f << false;
}

void TstAboutDialog::packageNameFitTest() {
    QFETCH(float, width);
    QFETCH(bool, small);
    // Pure check on three numbers, all in twips: the name's left edge, its width and Done's left
    // edge.
    QCOMPARE(PackageNameNeedsSmallFont(180, width, 5400), small);
}

// An open window is filled again in place and keeps its font size and icon; only a closed one
// starts from the defaults.
void TstAboutDialog::openWindowIsReusedClosedOneStartsAfresh() {
    const platform::PictureRef icon = redIcon();
    // Sixty wide letters are long enough to reach Done, so this name takes the 10 point font.
    const QString longName(60, u'W');
    showAbout(QStringLiteral("P"), longName, QString(), QString(), icon);
    AboutForm* form = AboutForm::Existing();
    QCOMPARE(form->PackageName->font().pointSizeF(), 10.0);
    QCOMPARE(form->PackageShadow->font().pointSizeF(), 10.0);
    // The shadow follows its label's size and font.
    QCOMPARE(form->PackageShadow->size(), form->PackageName->size());

    // Still open: same window, the short name stays small and the icon stays.
    showAbout(QStringLiteral("P"), QStringLiteral("Short"), QString(), QString());
    QCOMPARE(AboutForm::Existing(), form);
    QCOMPARE(form->PackageName->text(), QStringLiteral("Short"));
    QCOMPARE(form->PackageName->font().pointSizeF(), 10.0);
    QCOMPARE(form->ProgramIcon->Picture().get(), icon.get());

    // After Done the form is gone, so the next Show builds it anew: 12 points for a short name and
    // no icon, since that call passed none.
    form->Done_Button->click();
    QTRY_VERIFY(!AboutForm::Existing());
    showAbout(QStringLiteral("P"), QStringLiteral("Short"), QString(), QString());
    form = AboutForm::Existing();
    QVERIFY(form);
    QCOMPARE(form->PackageName->font().pointSizeF(), 12.0);
    QVERIFY(!form->ProgramIcon->Picture());
}

void TstAboutDialog::enterAndEscClose_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

// Each row sends one key to the form and waits until the form is gone.
void TstAboutDialog::enterAndEscClose() {
    QFETCH(int, key);
    showAbout(QStringLiteral("P"), QString(), QString(), QString());
    QTest::keyClick(AboutForm::Existing(), Qt::Key(key));
    QTRY_VERIFY(!AboutForm::Existing());
}

// The three captions open the copy menu on the right button only; the package name, which is a
// link, opens none.
void TstAboutDialog::copyMenuOnTheRightButton_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("menu");
    for (const char* name : {"ProgramName", "SubTitle", "VersionInfo"}) {
        QTest::addRow("%s right", name)
            << QString::fromLatin1(name) << int(Qt::RightButton) << true;
        QTest::addRow("%s left", name) << QString::fromLatin1(name) << int(Qt::LeftButton) << false;
        QTest::addRow("%s middle", name)
            << QString::fromLatin1(name) << int(Qt::MiddleButton) << false;
    }
    QTest::newRow("PackageName right") << "PackageName" << int(Qt::RightButton) << false;
}

void TstAboutDialog::copyMenuOnTheRightButton() {
    QFETCH(QString, control);
    QFETCH(int, button);
    QFETCH(bool, menu);
    showAbout(QStringLiteral("Prog"), QStringLiteral("Pack"), QStringLiteral("Sub"),
              QStringLiteral("Ver"));
    AboutForm* form = AboutForm::Existing();
    auto* target = form->findChild<QWidget*>(control);
    QVERIFY(target);
    // A press and a release at the same point, as a real click gives them.
    QTest::mousePress(target, Qt::MouseButton(button), {}, QPoint(3, 3));
    QTest::mouseRelease(target, Qt::MouseButton(button), {}, QPoint(3, 3));
    QCOMPARE(form->CopyMenu->isVisible(), menu);
    // The menu holds the copy command and nothing else.
    QCOMPARE(form->CopyMenu->actions(), QList<QAction*>{form->CopySelection});
    QCOMPARE(form->CopySelection->text(), QStringLiteral("&Copy to Clipboard"));
    // No click in any row, the package link's included, opened an address.
    QCOMPARE(opened_, QStringList());
    form->CopyMenu->hide();
}

// Worked row: "Prog" + CR LF + "Sub" + CR LF + "v1\r\n" + CR LF + CR LF + "Pack" + CR LF gives the
// third expectation, with its three CR LFs after v1.
void TstAboutDialog::copyBuildsTextFromTheCaptions_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all empty") << QString() << QString() << "\r\n\r\n\r\n\r\n\r\n";
    QTest::newRow("texts") << "v1\r\nv2"
                           << "Prog"
                           << "Prog\r\nSub\r\nv1\r\nv2\r\n\r\nPack\r\n";
    QTest::newRow("version ending in CR LF") << "v1\r\n"
                                             << "Prog"
                                             << "Prog\r\nSub\r\nv1\r\n\r\n\r\nPack\r\n";
}

void TstAboutDialog::copyBuildsTextFromTheCaptions() {
    QFETCH(QString, version);
    QFETCH(QString, program);
    QFETCH(QString, expected);
    // The all-empty row leaves package and subtitle empty too, so only the five CR LFs remain.
    const bool empty = program.isEmpty();
    showAbout(program, empty ? QString() : QStringLiteral("Pack"),
              empty ? QString() : QStringLiteral("Sub"), version);
    AboutForm* form = AboutForm::Existing();
    // Seeded so that a copy which wrote nothing cannot pass.
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    // Only a press: the menu is already visible before any release.
    QTest::mousePress(form->VersionInfo, Qt::RightButton, {}, QPoint(5, 5));
    QVERIFY(form->CopyMenu->isVisible());
    form->CopySelection->trigger();
    form->CopyMenu->hide();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

// One 100 ms step per tenth of a second; zero or negative seconds sleep not at all.
void TstAboutDialog::waitBlocksInTenths_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("steps");
    QTest::newRow("2") << 2 << 20;
    QTest::newRow("3") << 3 << 30;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("negative") << -4 << 0;
    // Beyond what 16 bits hold as tenths: no wrap to a negative count.
    QTest::newRow("3277") << 3277 << 32770;
}

void TstAboutDialog::waitBlocksInTenths() {
    QFETCH(int, seconds);
    QFETCH(int, steps);
    // Wait takes a 16-bit count, hence the narrowing here.
    qint16 s = static_cast<qint16>(seconds);
    Common_Functions::Wait(s);
    QCOMPARE(sleeps_.size(), steps);
    // Every step is exactly 100 ms; an empty list also passes, as the zero rows need.
    QVERIFY(std::all_of(sleeps_.begin(), sleeps_.end(), [](int ms) { return ms == 100; }));
}

// Links on the About box pause 20 tenths, the link in a credits window 30.
void TstAboutDialog::webLinksPauseUnderTheHourglass_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("steps");
    QTest::newRow("package name") << "PackageName" << 20;
    QTest::newRow("wordmark") << "WebHotSpot" << 20;
    QTest::newRow("credits window link") << "QuorvaneWebLink" << 30;
}

void TstAboutDialog::webLinksPauseUnderTheHourglass() {
    QFETCH(QString, link);
    QFETCH(int, steps);
    showAbout(QStringLiteral("P"), QStringLiteral("Pack"), QString(), QString());
    AboutForm* form = AboutForm::Existing();
    QWidget* window = form;
    QWidget* control = form->findChild<QWidget*>(link);
    QPoint at(2, 2);
    // The credits link sits in a credits window opened directly, which becomes the window whose
    // pointer is checked afterwards.
    if (link == QLatin1String("QuorvaneWebLink")) {
        window = EasterEggForm::Show(CreditsWindow::EasterEggTembrin);
        control = static_cast<EasterEggForm*>(window)->QuorvaneWebLink;
    } else if (control == form->WebHotSpot) {
        at = pointOutside(form->WebHotSpot, form->VardleEgg);
    }
    // Watches this control, so each sleep samples its pointer and its window's.
    sleeper_ = control;
    QTest::mouseClick(control, Qt::LeftButton, {}, at);
    QCOMPARE(opened_, QStringList{QStringLiteral("https://www.quorvane.net/")});
    QCOMPARE(sleeps_.size(), steps);
    // The wait cursor shows on both the control and its window throughout every step.
    QCOMPARE(cursorsDuringSleep_, QList<Qt::CursorShape>(2 * steps, Qt::WaitCursor));
    // Afterwards the pointers are as they were.
    QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    // The link gets its hand cursor back, not the arrow.
    QCOMPARE(control->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(boxes_, 0);
}

void TstAboutDialog::doubleClickOpensALinkOnce_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("package name") << "PackageName";
    QTest::newRow("wordmark") << "WebHotSpot";
}

// A double click comes as press, release, double click, release: one click, not two.
void TstAboutDialog::doubleClickOpensALinkOnce() {
    QFETCH(QString, link);
    showAbout(QStringLiteral("P"), QStringLiteral("Pack"), QString(), QString());
    AboutForm* form = AboutForm::Existing();
    QWidget* control = form->findChild<QWidget*>(link);
    const QPoint at = control == form->WebHotSpot ? pointOutside(form->WebHotSpot, form->VardleEgg)
                                                  : QPoint(2, 2);
    // Raw events send the exact four-event sequence; a release event carries no buttons still
    // held.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(at), QPointF(control->mapToGlobal(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(control, &event);
    }
    // One address, not two, after the whole sequence.
    QCOMPARE(opened_, QStringList{QStringLiteral("https://www.quorvane.net/")});
}

// Each pixel in the table is checked against the mask, where black means drawn, and, where drawn,
// against the bitmap's black or white.
void TstAboutDialog::handCursorIsBlackOnWhite() {
    const QCursor hand = HandCursor();
    QCOMPARE(hand.hotSpot(), QPoint(12, 6));
    const QImage bits = hand.bitmap().toImage();
    const QImage mask = hand.mask().toImage();
    QCOMPARE(bits.size(), QSize(32, 32));
    QCOMPARE(mask.size(), QSize(32, 32));
    const QRgb black = qRgb(0, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    // (x, y, drawn black, drawn at all): the finger's outline and tip, its inside, and the
    // corners and the space beside the finger, which show what lies beneath.
    const struct {
        int x, y;
        bool black, opaque;
    } pixels[] = {
        {11, 5, true, true},   {12, 5, true, true},    {10, 8, true, true},  {11, 8, false, true},
        {15, 18, false, true}, {12, 24, true, true},   {0, 0, false, false}, {31, 31, false, false},
        {5, 8, false, false},  {25, 16, false, false},
    };
    for (const auto& p : pixels) {
        // Names the failing pixel in the failure message.
        const QByteArray where = QByteArray::number(p.x) + "," + QByteArray::number(p.y);
        QVERIFY2((mask.pixel(p.x, p.y) == black) == p.opaque, where.constData());
        if (p.opaque)
            QVERIFY2(bits.pixel(p.x, p.y) == (p.black ? black : white), where.constData());
    }
}

void TstAboutDialog::picturesKeepTheirShadesAt256Colours_data() {
    QTest::addColumn<QImage>("picture");
    // Close shades that a fixed palette turns into bands, under smooth-edged lettering and a
    // ring, which give the picture far more colours than a palette holds, as in the drawn ones.
    const auto picture = [](QSize size, QColor top, QColor bottom) {
        QImage image(size, QImage::Format_RGB32);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, 0, size.height());
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        p.fillRect(image.rect(), fill);
        p.setPen(QPen(QColor(226, 182, 74), 4));
        p.drawEllipse(QRectF(10, 6, 36, 36));
        QFont font;
        font.setPixelSize(26);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(56, 4, size.width() - 60, 40), Qt::AlignLeft,
                   QStringLiteral("Quorvane.Net"));
        p.end();
        return image;
    };
    QTest::newRow("banner") << picture({600, 50}, QColor(31, 47, 86), QColor(24, 36, 66));
    QTest::newRow("backdrop") << picture({462, 290}, QColor(96, 44, 90), QColor(24, 10, 30));
}

// Reduces each picture to 256 colours and compares it with the original patch by patch.
void TstAboutDialog::picturesKeepTheirShadesAt256Colours() {
    QFETCH(QImage, picture);
    const QImage reduced = To256Colours(picture);
    QCOMPARE(reduced.format(), QImage::Format_Indexed8);
    QVERIFY(reduced.colorCount() <= 256);
    QCOMPARE(reduced.size(), picture.size());
    // Seen from a little way off, every patch of 8 x 8 pixels has the colour it was drawn in.
    constexpr int kPatch = 8;
    int worst = 0;
    // Only whole 8 x 8 patches are compared: with 50 rows, six patches cover rows 0 to 47 and the
    // last two rows are skipped.
    for (int top = 0; top + kPatch <= picture.height(); top += kPatch) {
        for (int left = 0; left + kPatch <= picture.width(); left += kPatch) {
            int drawn[3] = {}, shown[3] = {};
            for (int y = top; y < top + kPatch; ++y) {
                for (int x = left; x < left + kPatch; ++x) {
                    const QRgb a = picture.pixel(x, y), b = reduced.pixel(x, y);
                    drawn[0] += qRed(a), drawn[1] += qGreen(a), drawn[2] += qBlue(a);
                    shown[0] += qRed(b), shown[1] += qGreen(b), shown[2] += qBlue(b);
                }
            }
            for (int c = 0; c < 3; ++c) {
                // Mean difference per channel, truncated: a red sum off by 300 over 64 pixels
                // gives 4 and passes, one off by 320 gives 5 and fails.
                worst = std::max(worst, std::abs(drawn[c] - shown[c]) / (kPatch * kPatch));
            }
        }
    }
    QVERIFY2(worst <= 4, qPrintable(QStringLiteral("a patch is off by %1").arg(worst)));
}

// metaData() reads the plugin's embedded JSON without loading it; the texts it declares sit under
// its MetaData key.
void TstAboutDialog::libraryIdentityTexts() {
    QPluginLoader loader(QString::fromLocal8Bit(KELVARING_PLUGIN_PATH));
    const QJsonObject identity = loader.metaData().value("MetaData").toObject();
    const QJsonObject typeLibrary = identity.value("TypeLibrary").toObject();
    QCOMPARE(typeLibrary.value("Name").toString(), QStringLiteral("Kelvaring"));
    QCOMPARE(typeLibrary.value("HelpString").toString(),
             QStringLiteral("Quorvane Help About Dialog Boxes"));
    QCOMPARE(identity.value("ProjectDescription").toString(),
             QStringLiteral("Quorvane Help About Dialog Boxes"));
    QCOMPARE(identity.value("FileDescription").toString(), QStringLiteral("Help About Dialogs"));
    QCOMPARE(identity.value("FileVersion").toString(), QStringLiteral("1.00.0029"));
}

// Each row: the hot spot, the button, the credits window expected, its title, its size, and the
// top-left corners of its sound control and its link.
void TstAboutDialog::hotSpotsOpenCreditsWindows_data() {
    QTest::addColumn<QString>("spot");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("sounds");
    QTest::addColumn<QPoint>("link");

    const auto vardle = int(CreditsWindow::EasterEggVardle);
    const auto tembrin = int(CreditsWindow::EasterEggTembrin);
    const auto murrask = int(CreditsWindow::EasterEggMurrask);
    // Left button on the emblem opens one window, while right and middle open the same other one.
    QTest::newRow("emblem, left button") << "EasterEggHotSpot" << int(Qt::LeftButton) << tembrin
                                         << "Quorvane.Net Founder and Chief Architect"
                                         << QSize(451, 290) << QPoint(284, 24) << QPoint(160, 264);
    QTest::newRow("emblem, right button")
        << "EasterEggHotSpot" << int(Qt::RightButton) << murrask << "Quorvane.Net President and CEO"
        << QSize(437, 266) << QPoint(164, 36) << QPoint(92, 244);
    QTest::newRow("emblem, middle button") << "EasterEggHotSpot" << int(Qt::MiddleButton) << murrask
                                           << "Quorvane.Net President and CEO" << QSize(437, 266)
                                           << QPoint(164, 36) << QPoint(92, 244);
    QTest::newRow("start of the wordmark")
        << "VardleEgg" << int(Qt::LeftButton) << vardle << "Quorvane.Net Senior Technologist"
        << QSize(461, 325) << QPoint(352, 12) << QPoint(316, 304);
}

void TstAboutDialog::hotSpotsOpenCreditsWindows() {
    QFETCH(QString, spot);
    QFETCH(int, button);
    QFETCH(int, window);
    QFETCH(QString, caption);
    QFETCH(QSize, client);
    QFETCH(QPoint, sounds);
    QFETCH(QPoint, link);
    showAbout(QStringLiteral("P"), QString(), QString(), QString());
    AboutForm* form = AboutForm::Existing();
    // Clicked a little inside the hot spot's corner.
    QTest::mouseClick(form->findChild<QWidget*>(spot), Qt::MouseButton(button), {}, QPoint(4, 4));
    const auto which = CreditsWindow(window);
    EasterEggForm* credits = EasterEggForm::Existing(which);
    QVERIFY(credits);
    QVERIFY(credits->isVisible());
    QVERIFY(!credits->parentWidget());
    QCOMPARE(credits->windowTitle(), caption);
    QCOMPARE(credits->size(), client);
    // The sound control and the link have fixed sizes; only their positions differ between
    // windows.
    QCOMPARE(credits->Sounds->geometry(), QRect(sounds, QSize(81, 29)));
    QCOMPARE(credits->QuorvaneWebLink->geometry(), QRect(link, QSize(133, 13)));
    QCOMPARE(credits->QuorvaneWebLink->text(), QStringLiteral("www.quorvane.net"));
    QCOMPARE(credits->QuorvaneWebLink->palette().color(QPalette::WindowText),
             QColor(255, 255, 128));
    QVERIFY(!credits->QuorvaneWebLink->font().underline());
    // The window icon offers exactly the 16 and 32 pixel sizes.
    QCOMPARE(credits->windowIcon().availableSizes(), (QList<QSize>{{16, 16}, {32, 32}}));
    // The wordmark's own link did not fire, and no other credits window opened.
    QCOMPARE(opened_, QStringList());
    // Exactly one open credits window proves that a single click opened a single window.
    int open = 0;
    for (auto w : {CreditsWindow::EasterEggVardle, CreditsWindow::EasterEggTembrin,
                   CreditsWindow::EasterEggMurrask}) {
        open += EasterEggForm::Existing(w) ? 1 : 0;
    }
    QCOMPARE(open, 1);
}

// Seconds 0 to 19 choose Y2.dll, 20 to 39 S2.dll, and 40 to 59 no sound file, each boundary tested
// from both sides.
void TstAboutDialog::soundFileBySecond_data() {
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("file");
    QTest::newRow("0") << 0 << "/Y2.dll";
    QTest::newRow("19") << 19 << "/Y2.dll";
    QTest::newRow("20") << 20 << "/S2.dll";
    QTest::newRow("39") << 39 << "/S2.dll";
    QTest::newRow("40") << 40 << QString();
    QTest::newRow("59") << 59 << QString();
}

void TstAboutDialog::soundFileBySecond() {
    QFETCH(int, second);
    QFETCH(QString, file);
    // The virtual clock fixes the second the credits window reads while loading.
    time_.emplace(QDateTime(QDate(2026, 1, 5), QTime(14, 7, second)));
    EasterEggForm* credits = EasterEggForm::Show(CreditsWindow::EasterEggVardle);
    // Linked into this test, the library's folder is the program's.
    const QString expected =
        file.isEmpty() ? QString() : QCoreApplication::applicationDirPath() + file;
    QCOMPARE(credits->Sounds->Method30Path(), expected);
    QCOMPARE(LibraryFolder(), QCoreApplication::applicationDirPath());
}

void TstAboutDialog::openCreditsWindowIsNotLoadedAgain() {
    // Second 5, so a fresh load would choose Y2.dll.
    time_.emplace(QDateTime(QDate(2026, 1, 5), QTime(9, 0, 5)));
    showAbout(QStringLiteral("P"), QString(), QString(), QString());
    AboutForm* form = AboutForm::Existing();
    QTest::mouseClick(form->EasterEggHotSpot, Qt::LeftButton, {}, QPoint(4, 4));
    EasterEggForm* first = EasterEggForm::Existing(CreditsWindow::EasterEggTembrin);
    QVERIFY(first);
    QVERIFY(first->Sounds->Method30Path().endsWith(QLatin1String("/Y2.dll")));
    // Hovering underlines the link, a mark that would vanish if the window were loaded again.
    QTest::mouseMove(first->QuorvaneWebLink, QPoint(3, 3));
    QVERIFY(first->QuorvaneWebLink->font().underline());

    // Twenty seconds on, the open window, covered meanwhile, is only brought forward.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    // Second 25, which would choose S2.dll on a fresh load; keeping Y2.dll and the underline shows
    // there was none.
    time_.emplace(QDateTime(QDate(2026, 1, 5), QTime(9, 0, 25)));
    QTest::mouseClick(form->EasterEggHotSpot, Qt::LeftButton, {}, QPoint(4, 4));
    QCOMPARE(EasterEggForm::Existing(CreditsWindow::EasterEggTembrin), first);
    QTRY_COMPARE(QApplication::activeWindow(), first);
    QVERIFY(first->Sounds->Method30Path().endsWith(QLatin1String("/Y2.dll")));
    QVERIFY(first->QuorvaneWebLink->font().underline());

    // Closed, it loads afresh.
    first->close();
    QTRY_VERIFY(!EasterEggForm::Existing(CreditsWindow::EasterEggTembrin));
    QTest::mouseClick(form->EasterEggHotSpot, Qt::LeftButton, {}, QPoint(4, 4));
    EasterEggForm* again = EasterEggForm::Existing(CreditsWindow::EasterEggTembrin);
    QVERIFY(again);
    QVERIFY(again->Sounds->Method30Path().endsWith(QLatin1String("/S2.dll")));
    QVERIFY(!again->QuorvaneWebLink->font().underline());
}

// The link tracks the mouse, so a move without a button underlines it, and moving off onto the
// window leaves the underline on.
void TstAboutDialog::linkUnderlinesOnFirstMove() {
    EasterEggForm* credits = EasterEggForm::Show(CreditsWindow::EasterEggMurrask);
    QLabel* link = credits->QuorvaneWebLink;
    QVERIFY(link->hasMouseTracking());
    QVERIFY(!link->font().underline());
    QTest::mouseMove(link, QPoint(5, 5));
    QVERIFY(link->font().underline());
    QTest::mouseMove(credits, QPoint(5, 5));
    QVERIFY(link->font().underline());
    QCOMPARE(link->font().pointSizeF(), 8.25);
    QVERIFY(link->font().bold());
}

// Three clicks open all three credits windows; closing the About form leaves each open and
// visible, since none has it as parent.
void TstAboutDialog::creditsWindowsOutliveTheAboutWindow() {
    showAbout(QStringLiteral("P"), QString(), QString(), QString());
    AboutForm* form = AboutForm::Existing();
    QTest::mouseClick(form->VardleEgg, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseClick(form->EasterEggHotSpot, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseClick(form->EasterEggHotSpot, Qt::RightButton, {}, QPoint(4, 4));
    form->Done_Button->click();
    QTRY_VERIFY(!AboutForm::Existing());
    for (auto w : {CreditsWindow::EasterEggVardle, CreditsWindow::EasterEggTembrin,
                   CreditsWindow::EasterEggMurrask}) {
        QVERIFY(EasterEggForm::Existing(w));
        QVERIFY(EasterEggForm::Existing(w)->isVisible());
    }
}

// Each window opens with the keys, while another window of the program had them, so that
// Enter and Esc reach the About box at once, given as the keyboard gives them: to whichever
// window has the keys.
void TstAboutDialog::windowsTakeTheKeysWhenTheyOpen_data() {
    QTest::addColumn<QString>("spot"); // empty: the About box itself
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("key"); // 0: none
    QTest::newRow("About box, Esc") << QString() << 0 << 0 << int(Qt::Key_Escape);
    QTest::newRow("About box, Enter") << QString() << 0 << 0 << int(Qt::Key_Return);
    QTest::newRow("EasterEggVardle")
        << "VardleEgg" << int(Qt::LeftButton) << int(CreditsWindow::EasterEggVardle) << 0;
    QTest::newRow("EasterEggTembrin")
        << "EasterEggHotSpot" << int(Qt::LeftButton) << int(CreditsWindow::EasterEggTembrin) << 0;
    QTest::newRow("EasterEggMurrask")
        << "EasterEggHotSpot" << int(Qt::RightButton) << int(CreditsWindow::EasterEggMurrask) << 0;
}

void TstAboutDialog::windowsTakeTheKeysWhenTheyOpen() {
    QFETCH(QString, spot);
    QFETCH(int, button);
    QFETCH(int, window);
    QFETCH(int, key);
    // A plain window is made active first, so the case shows the About box taking activation away
    // from another window.
    QWidget main;
    main.setWindowTitle(QStringLiteral("main window"));
    main.resize(300, 200);
    main.show();
    main.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&main));

    showAbout(QStringLiteral("P"), QString(), QString(), QString());
    AboutForm* form = AboutForm::Existing();
    QVERIFY(form);
    QTRY_COMPARE(QApplication::activeWindow(), form);
    if (key != 0) {
        // Sent to the focused QWindow rather than to the form, so the key goes where real keyboard
        // input would.
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key(key));
        QTRY_VERIFY(!AboutForm::Existing());
        // Key rows end once the form has closed; the hot-spot steps are only for the credits rows.
        return;
    }
    QWidget* hotSpot = form->findChild<QWidget*>(spot);
    QVERIFY(hotSpot);
    QTest::mouseClick(hotSpot, Qt::MouseButton(button), {}, QPoint(4, 4));
    EasterEggForm* credits = EasterEggForm::Existing(CreditsWindow(window));
    QVERIFY(credits);
    // The credits window takes activation from the About box that opened it.
    QTRY_COMPARE(QApplication::activeWindow(), credits);
}

// Under a window manager a credits window opens with its whole frame on the screen, title bar
// and close box included, centred over the About window whose hot spot opened it; also with an
// icon of the program in a panel's tray, whose window is no window of the program's own.
void TstAboutDialog::creditsWindowsOpenWhollyOnTheScreen_data() {
    QTest::addColumn<QString>("spot");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("window");
    QTest::newRow("EasterEggVardle")
        << "VardleEgg" << int(Qt::LeftButton) << int(CreditsWindow::EasterEggVardle);
    QTest::newRow("EasterEggTembrin")
        << "EasterEggHotSpot" << int(Qt::LeftButton) << int(CreditsWindow::EasterEggTembrin);
    QTest::newRow("EasterEggMurrask")
        << "EasterEggHotSpot" << int(Qt::RightButton) << int(CreditsWindow::EasterEggMurrask);
}

void TstAboutDialog::creditsWindowsOpenWhollyOnTheScreen() {
    // Frames can only be measured under a window manager through XWindows, so without it the case
    // is skipped, not failed.
    if (!XWindows::Available()) {
        QSKIP("needs a display with a window manager and x_windows.py");
    }
    QFETCH(QString, spot);
    QFETCH(int, button);
    QFETCH(int, window);
    // The panel run in the case with a tray icon.
    QProcess panel;
    // Kills and reaps the panel on every exit, including a failed check that returns early.
    const auto endPanel = qScopeGuard([&panel] {
        panel.kill();
        panel.waitForFinished();
    });
    // Declared at this level so the tray icon stays shown until the case ends.
    QSystemTrayIcon icon;
    // Only when TRAY_HOST names a panel program: it waits for the panel's "ready\n", shows the
    // icon, then waits up to 20 seconds for the panel to report a slot.
    if (!qEnvironmentVariableIsEmpty("TRAY_HOST")) {
        panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        panel.start(qEnvironmentVariable("TRAY_HOST"),
                    {QStringLiteral("60"), QStringLiteral("panel")});
        QByteArray seen;
        // Output is added to seen across reads, since one line may arrive in pieces.
        QTRY_VERIFY((seen += panel.readAll()).contains("ready\n"));
        QPixmap picture(16, 16);
        picture.fill(Qt::darkBlue);
        icon.setIcon(QIcon(picture));
        icon.show();
        QTRY_VERIFY_WITH_TIMEOUT((seen += panel.readAll()).contains("slot "), 20000);
    }
    showAbout(QStringLiteral("P"), QString(), QString(), QString());
    AboutForm* form = AboutForm::Existing();
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QTest::mouseClick(form->findChild<QWidget*>(spot), Qt::MouseButton(button), {}, QPoint(4, 4));
    EasterEggForm* credits = EasterEggForm::Existing(CreditsWindow(window));
    QVERIFY(credits);
    // Frames as the window manager reports them, looked up by title for the credits window and by
    // window id for the About box.
    const std::optional<QRect> frame = XWindows::Frame(credits->windowTitle());
    const std::optional<QRect> about = XWindows::Frame(form->winId());
    QVERIFY(frame && about);
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    const QByteArray where =
        QStringLiteral("frame %1, About box %2").arg(text(*frame), text(*about)).toLocal8Bit();
    // The whole frame, title bar included, must lie within the screen.
    QVERIFY2(credits->screen()->geometry().contains(*frame), where.constData());
    // The window manager's frame may differ a little from the one expected before it was shown.
    const QPoint offset = frame->center() - about->center();
    // Allowed drift between the two centres: 8 pixels across and 16 down or up.
    QVERIFY2(qAbs(offset.x()) <= 8 && qAbs(offset.y()) <= 16, where.constData());
}

// Saves PNG pictures of the About box with the default texts and of all three credits windows next
// to the test program; only a failed save fails the case.
void TstAboutDialog::screenshots() {
    QPixmap icon(32, 32);
    icon.fill(Qt::transparent);
    {
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(30, 110, 200));
        p.drawEllipse(2, 2, 28, 28);
    }
    showAbout(kProgramName, kPackageName, kSubTitle, HelpMenuFunctions::DefaultVersionText(),
              platform::IconPicture(QIcon(icon)));
    AboutForm* form = AboutForm::Existing();
    const QString folder = QCoreApplication::applicationDirPath();
    QVERIFY(form->grab().save(folder + QLatin1String("/about_window.png")));
    EasterEggForm* credits = EasterEggForm::Show(CreditsWindow::EasterEggVardle);
    // The hover underlines the link, so the picture shows it that way.
    QTest::mouseMove(credits->QuorvaneWebLink, QPoint(5, 5));
    QVERIFY(credits->grab().save(folder + QLatin1String("/credits_vardle.png")));
    for (const auto& [which, name] :
         {std::pair{CreditsWindow::EasterEggTembrin, "/credits_tembrin.png"},
          std::pair{CreditsWindow::EasterEggMurrask, "/credits_murrask.png"}}) {
        QVERIFY(EasterEggForm::Show(which)->grab().save(folder + QLatin1String(name)));
    }
}

// QTEST_MAIN gives main a QApplication, which these widget cases need; the moc include follows
// because the Q_OBJECT test class is declared in this file.
QTEST_MAIN(TstAboutDialog)
#include "tst_about_dialog.moc"
