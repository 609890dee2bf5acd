// The help, tip and web commands of the main window and the configuration dialog: each opens the
// help topic of its context number, the tip of the day, or its page of the maker's site, and
// nothing else.
#include "engine/globals.h"
#include "platform/html_help.h"
#include "platform/msg_box.h"
#include "platform/registry.h"
#include "platform/ss_panel.h"
#include "server/config_form.h"
#include "server/tftp_server_window.h"
#include "test_files.h"
#include "toolkit/help_menu_functions.h"
#include "toolkit/registry_support.h"
#include "x_windows.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#ifndef TIPDIALOG_LIBRARY
#error "TIPDIALOG_LIBRARY names the tip component's library"
#endif

namespace {

// One help file whose every topic says its own context number.
const QByteArray kHelp = "QUORVANE HELP 1\n"
                         "title: Test Help\n"
                         "@topic 1 contents.htm Contents\n<p>Topic 1.</p>\n"
                         "@topic 2000 server.htm Server\n<p>Topic 2000.</p>\n"
                         "@topic 2001 configure.htm Configure\n<p>Topic 2001.</p>\n";

// Scans every top-level widget for one named TipOfTheDay that is visible, so a tip that was closed
// or only hidden counts as not shown.
bool tipShown() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("TipOfTheDay") && w->isVisible()) {
            return true;
        }
    }
    return false;
}

// A click as the window system delivers it, so that a window a modal dialog holds does not
// take it.
void click(QWidget* control, QPoint at = QPoint(5, 5)) {
    // Maps the point into the top-level window's coordinates and clicks through its QWindow, not
    // the widget itself, so the event takes the window-system path where a modal dialog's blocking
    // applies.
    QWidget* window = control->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, control->mapTo(window, at));
}

// Shows a window and gives it the focus, as the operator's keys need.
bool activate(QWidget* window) {
    // The window is shown and activated first; the result is false if it never becomes the active
    // window within QTest's timeout, which callers turn into a failed row.
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace

class TestHelpCommands : public QObject {
    Q_OBJECT
private slots:
    // Runs once for the whole run and points every outside resource into dir_: the registry file,
    // the desktop's association folders, the browser script and the help file.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // The variable must be set before RegistryReopenForTests, so the reopened registry is the
        // temporary file and no setting outlives the run.
        qputenv("QUORVANE_REGISTRY", QFile::encodeName(dir_.filePath("reg.db")));
        RegistryReopenForTests();
        // The tip component is installed, and the operator turned the tip at start off.
        HKEY key = 0;
        // Registers the tip component's library under its in-process server key, as the tip code
        // looks it up there.
        QCOMPARE(RegCreateKeyA(HKEY_CLASSES_ROOT, "Mirrowick.TipDialog\\InprocServer32", &key),
                 ERROR_SUCCESS);
        const QByteArray tip(TIPDIALOG_LIBRARY);
        // The length counts the terminating null byte, as a REG_SZ value stores it.
        QCOMPARE(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(tip.constData()),
                                DWORD(tip.size() + 1)),
                 ERROR_SUCCESS);
        RegCloseKey(key);
        // With tips at start turned off, the "tip" row proves the Help menu item forces the tip
        // regardless.
        RegistrySupport::SaveRegSetting(QStringLiteral("Quorvane 2003"), QStringLiteral("Common"),
                                        QStringLiteral("ToolTips"), QStringLiteral("False"));

        // A desktop with no associations of its own; its browser is the recorder.
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
            // Each XDG folder points at a path inside dir_ that nothing creates, so no association
            // installed on the machine can steer which program opens a page.
            qputenv(name, dir_.filePath(QLatin1String("xdg/") + QLatin1String(name)).toLocal8Bit());
        }
        qunsetenv("XDG_CURRENT_DESKTOP");
        const QString browser = dir_.filePath("bin/browser.sh");
        // The executable script records the arguments it is started with in record(), which
        // recordedArguments reads back.
        writeFile(browser, recorderScript(record()),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("BROWSER", browser.toLocal8Bit());

        // The help file lives under the root folder, and HelpFile names the same path, so either
        // way of finding it reaches kHelp.
        writeFile(dir_.filePath("Help/Quorvane.chm"), kHelp);
        HelpMenuFunctions::HelpFile = dir_.filePath("Help/Quorvane.chm");
        Globals::RootDir = dir_.path();
        // MainWindow() builds its window through this factory, and ResetTFTPServer in cleanup lets
        // the next row get a fresh one.
        SetTFTPServerFactory([] { return new TFTPServerWindow; });
        // Every message box is answered OK without showing, and its prompt is kept so each row can
        // check that none appeared.
        platform::SetMsgBoxResponder([this](const QString& prompt, int, const QString&) {
            boxes_ << prompt;
            return int(platform::vbOK);
        });
    }

    // The record is removed before each row, so its absence later proves that no page was opened
    // in that row.
    void init() {
        QFile::remove(record());
        boxes_.clear();
    }

    // Closes the help, the dialog and any tip, resets the server, then runs pending deferred
    // deletions, so widgets left by one row are gone before the next row scans the top-level
    // widgets.
    void cleanup() {
        platform::HtmlHelpA(0, nullptr, platform::HH_CLOSE_ALL, 0);
        if (DefaultConfigForm().IsLoaded()) {
            DefaultConfigForm().Unload();
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("TipOfTheDay")) {
                w->close();
            }
        }
        ResetTFTPServer();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Each row names a command and all that it may open: a help topic, the tip, and one page of
    // the site.
    void commandsOpenWhatTheyName_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("topic"); // 0: none
        QTest::addColumn<bool>("tip");
        QTest::addColumn<QString>("page"); // empty: none
        const QString site = QStringLiteral("https://www.quorvane.net");
        QTest::newRow("&Contents ...") << "contents" << 1 << false << QString();
        QTest::newRow("&Help on TFTP Server ...") << "help" << 2000 << false << QString();
        QTest::newRow("F1 in the main window") << "window F1" << 2000 << false << QString();
        QTest::newRow("dialog's Help") << "dialog Help" << 2001 << false << QString();
        QTest::newRow("F1 in the dialog") << "dialog F1" << 2001 << false << QString();
        // Forced: shown although the tip at start is off.
        QTest::newRow("&Tip of the Day ...") << "tip" << 0 << true << QString();
        QTest::newRow("Software &Updates ...") << "updates" << 0 << false << site + "/Updates.htm";
        QTest::newRow("&On-Line Manual ...") << "manual" << 0 << false << site + "/Help";
        QTest::newRow("&Frequently Asked Questions ...")
            << "faq" << 0 << false << site + "/FAQ/FAQ.htm";
        QTest::newRow("Provide &Feedback ...")
            << "feedback" << 0 << false << site + "/Feedback.htm";
        QTest::newRow("banner") << "banner" << 0 << false << site + "/";
    }

    // Triggers the row's command the way the operator would, then checks that exactly the expected
    // things opened and no message box appeared.
    void commandsOpenWhatTheyName() {
        QFETCH(QString, command);
        QFETCH(int, topic);
        QFETCH(bool, tip);
        QFETCH(QString, page);
        // Port 0 is set before MainWindow() makes the window, so the server it starts binds a free
        // port.
        TFTPServerCore::ListenPort = 0;
        TFTPServerWindow& w = MainWindow();
        QVERIFY(w.IsLoaded());

        // The dialog is loaded and activated first, so F1 reaches it rather than the main window.
        if (command.startsWith(QLatin1String("dialog"))) {
            ConfigForm& form = DefaultConfigForm();
            form.Load();
            QVERIFY(activate(form.Window));
            if (command == QLatin1String("dialog Help")) {
                form.Help_Button->click();
            } else {
                QTest::keyClick(form.Window, Qt::Key_F1);
            }
            QVERIFY(form.IsLoaded()); // help leaves the dialog open
        } else if (command == QLatin1String("window F1")) {
            QVERIFY(activate(w.Window));
            QTest::keyClick(w.Window, Qt::Key_F1);
        } else if (command == QLatin1String("banner")) {
            w.Banner_Click();
        } else {
            // An unknown command fails the row at the contains check instead of calling trigger on
            // a null action.
            const QHash<QString, QAction*> items{{"contents", w.ContentsSelection},
                                                 {"help", w.HelpSelection},
                                                 {"tip", w.HelpToolTip},
                                                 {"updates", w.UpdatesSelection},
                                                 {"manual", w.HelpOnLineSelection},
                                                 {"faq", w.FAQSelection},
                                                 {"feedback", w.FeedbackSelection}};
            QVERIFY(items.contains(command));
            items.value(command)->trigger();
        }

        // Each topic in kHelp says its own number, so for 2000 the viewer must contain "Topic
        // 2000.", which neither topic 1 nor topic 2001 contains.
        if (topic != 0) {
            QVERIFY(platform::HtmlHelpViewer());
            QVERIFY2(
                platform::HtmlHelpViewerText().contains(QStringLiteral("Topic %1.").arg(topic)),
                qPrintable(platform::HtmlHelpViewerText()));
        } else {
            QVERIFY(!platform::HtmlHelpViewer());
        }
        QCOMPARE(tipShown(), tip);
        if (!page.isEmpty()) {
            // The browser script runs as a separate process and writes the record later, hence the
            // retry; the exact one-item list means it got the page alone.
            QTRY_COMPARE(recordedArguments(record()), QStringList{page});
        } else {
            QVERIFY(!QFile::exists(record()));
        }
        QCOMPARE(boxes_, QStringList());
    }

    // The dialog stays open beside the help it opens: the help window takes clicks, whether it
    // opens from the dialog or was open before, while the main window behind the dialog takes
    // none.
    void helpWindowTakesInputBesideTheDialog_data() {
        // "before" opens the help from the main window first, so the dialog's Help reuses a help
        // window that was open before it.
        QTest::addColumn<QString>("how");
        QTest::newRow("Help") << "Help";
        QTest::newRow("F1") << "F1";
        QTest::newRow("help open before, then Help") << "before";
    }

    // The timer body runs from the event loop while ConfigureSelection_Click holds the dialog
    // open. QVERIFY cannot fail the test from inside that lambda, so the lambda records results in
    // captured flags that are checked after the call returns.
    void helpWindowTakesInputBesideTheDialog() {
        QFETCH(QString, how);
        TFTPServerCore::ListenPort = 0;
        TFTPServerWindow& w = MainWindow();
        QVERIFY(activate(w.Window));
        if (how == QLatin1String("before")) {
            w.HelpSelection->trigger();
            QVERIFY(platform::HtmlHelpViewer());
        }
        // Counts banner clicks; the window-system click sent to the banner while the dialog is
        // open must not arrive.
        QSignalSpy bannerClicks(w.Banner, &platform::SSPanel::Click);
        bool dialogOpen = false;
        bool helpTookClick = false;
        QString shownFirst;
        QTimer::singleShot(0, this, [&] {
            ConfigForm& form = DefaultConfigForm();
            // If the dialog never loaded, the flags stay false and the checks after the call fail.
            if (!form.IsLoaded()) {
                return;
            }
            // The dialog itself has the keys, not only its window group.
            dialogOpen =
                QTest::qWaitFor([&] { return QApplication::activeWindow() == form.Window; });
            if (how == QLatin1String("F1")) {
                QTest::keyClick(form.Window, Qt::Key_F1);
            } else {
                form.Help_Button->click();
            }
            // Clicking the viewer's Contents button must switch its text to topic 1, which proves
            // the help window took the click while the modal dialog was up.
            if (QWidget* help = platform::HtmlHelpViewer();
                help && QTest::qWaitForWindowExposed(help)) {
                shownFirst = platform::HtmlHelpViewerText();
                for (QPushButton* b : help->findChildren<QPushButton*>()) {
                    if (b->text() == QLatin1String("&Contents")) {
                        click(b);
                    }
                }
                helpTookClick = platform::HtmlHelpViewerText().contains(QLatin1String("Topic 1."));
            }
            click(w.Banner);
            // The dialog must still be open after the help and both clicks, not merely when it
            // first had the keys.
            dialogOpen = dialogOpen && form.IsLoaded();
            // Cancel closes the dialog, which lets ConfigureSelection_Click return.
            form.Cancel_Button->click();
        });
        w.ConfigureSelection_Click();
        QVERIFY(dialogOpen);
        // The help first opened at 2001, the dialog's context number, rather than the window's
        // 2000.
        QVERIFY2(shownFirst.contains(QLatin1String("Topic 2001.")), qPrintable(shownFirst));
        QVERIFY(helpTookClick);
        QCOMPARE(bannerClicks.count(), 0);
        QVERIFY(!DefaultConfigForm().IsLoaded());
    }

    // The tip opens as a dialog of the program does: over the main window when it is shown,
    // wherever that stands, else in the middle of the screen.
    void tipOpensCentred_data() {
        // The two rows cover both targets: centred over the shown main window, or on the screen's
        // free area when no window is shown.
        QTest::addColumn<bool>("windowShown");
        QTest::newRow("over the main window") << true;
        QTest::newRow("no window shown") << false;
    }

    void tipOpensCentred() {
        QFETCH(bool, windowShown);
        TFTPServerCore::ListenPort = 0;
        TFTPServerWindow& w = MainWindow();
        // The window is moved 30 and 40 pixels off the free area's corner, so its centre differs
        // from the screen's and the two rows test different targets.
        QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        if (windowShown) {
            w.Window->move(area.topLeft() + QPoint(30, 40));
            QVERIFY(activate(w.Window));
            area = w.Window->frameGeometry();
        }
        ToolTips::ShowTipOfTheDay(QStringLiteral("TFTPServer"), true);
        QWidget* tip = nullptr;
        // The last visible widget named TipOfTheDay in the scan is taken as the tip.
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (t->objectName() == QLatin1String("TipOfTheDay") && t->isVisible()) {
                tip = t;
            }
        }
        QVERIFY(tip);
        QVERIFY(QTest::qWaitForWindowExposed(tip));
        // Up to 2 pixels either way are allowed, for rounding when halving odd sizes; the message
        // shows the offset.
        const QPoint offset = tip->frameGeometry().center() - area.center();
        QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    }

    // Under a window manager the help opens beside the dialog and the main window, hiding
    // neither, and wholly on the screen.
    void helpOpensBesideTheDialogAndTheMainWindow() {
        // Frames are read from the window manager, because only it knows where the help window
        // finally lands.
        if (!XWindows::Available()) {
            QSKIP("needs a display with a window manager and x_windows.py");
        }
        TFTPServerCore::ListenPort = 0;
        TFTPServerWindow& w = MainWindow();
        QVERIFY(activate(w.Window));
        // If the lambda returns early, the frames stay empty and the check after the call fails.
        std::optional<QRect> mainFrame, dialogFrame, helpFrame;
        QTimer::singleShot(0, this, [&] {
            ConfigForm& form = DefaultConfigForm();
            if (!form.IsLoaded() || !QTest::qWaitForWindowActive(form.Window)) {
                return;
            }
            // On the screen, where the operator can press its Help button.
            dialogFrame = XWindows::Frame(QStringLiteral("TFTP Server Configuration"));
            form.Help_Button->click();
            // Each frame is looked up by window title; "Test Help" is the title in kHelp.
            helpFrame = XWindows::Frame(QStringLiteral("Test Help"));
            mainFrame = XWindows::Frame(QStringLiteral("TFTP Server"));
            form.Cancel_Button->click();
        });
        w.ConfigureSelection_Click();
        QVERIFY(mainFrame && dialogFrame && helpFrame);
        // Formats a rectangle as "x,y wxh" for the failure message.
        const auto text = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3x%4")
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height());
        };
        const QByteArray where = QStringLiteral("main window %1, dialog %2, help %3")
                                     .arg(text(*mainFrame), text(*dialogFrame), text(*helpFrame))
                                     .toLocal8Bit();
        // The help frame must lie wholly on the main window's screen and overlap neither the
        // dialog nor the main window.
        QVERIFY2(w.Window->screen()->geometry().contains(*helpFrame), where.constData());
        QVERIFY2(!helpFrame->intersects(*dialogFrame), where.constData());
        QVERIFY2(!helpFrame->intersects(*mainFrame), where.constData());
    }

    // The tip takes the keys of any dialog: Enter presses Close, the default button, and Esc
    // closes it. On a display the keys come from the keyboard, to the window that has them.
    void tipTakesEnterAndEsc_data() {
        // Each key comes with its X keysym: the key drives QTest, and the keysym drives the real
        // keyboard path under a display.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("keysym");
        QTest::newRow("Enter") << int(Qt::Key_Return) << "Return";
        QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter) << "KP_Enter";
        QTest::newRow("Esc") << int(Qt::Key_Escape) << "Escape";
    }

    // Enter or keypad Enter presses the default Close, and Esc closes the tip; either way it must
    // stop being shown.
    void tipTakesEnterAndEsc() {
        QFETCH(int, key);
        QFETCH(QString, keysym);
        TFTPServerCore::ListenPort = 0;
        QVERIFY(activate(MainWindow().Window));
        ToolTips::ShowTipOfTheDay(QStringLiteral("TFTPServer"), true);
        QVERIFY(tipShown());
        QWidget* tip = nullptr;
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (t->objectName() == QLatin1String("TipOfTheDay") && t->isVisible()) {
                tip = t;
            }
        }
        QVERIFY(tip);
        QVERIFY(QTest::qWaitForWindowActive(tip));
        // Under a window manager the key goes to the window titled "Tip of the Day"; without one
        // it goes to whichever widget has the focus.
        if (XWindows::Available()) {
            QVERIFY(XWindows::PressKey(QStringLiteral("Tip of the Day"), keysym));
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        }
        // Closing may finish only after events are processed, hence the retry.
        QTRY_VERIFY(!tipShown());
    }

private:
    // The file the browser script writes; init removes it before every row.
    QString record() const { return dir_.filePath("browser-record.txt"); }

    // Holds every file the run makes and is removed with the test object.
    QTemporaryDir dir_;
    // The prompts of message boxes shown in the current row; init clears it.
    QStringList boxes_;
};

QTEST_MAIN(TestHelpCommands)
#include "tst_help_commands.moc"
