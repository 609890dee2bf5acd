// The main window's face: its menus, the tray popup, the list's clearing, restoring the window,
// its layout on resize, and a picture of it with live transfers.
#include "engine/globals.h"
#include "engine/transfer_fixture.h"
#include "platform/msg_box.h"
#include "server/tftp_server_window.h"
#include "server/transfer_list_view.h"
#include "test_files.h"
#include "toolkit/ip_functions.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>

#include <memory>

namespace {

// Every item of a menu, depth first: "menu/item", "-" for a separator, "(hidden)" for an item
// that is never shown.
void flatten(const QList<QAction*>& actions, const QString& path, QStringList& out) {
    // Submenu items are prefixed with the bare name, without the hidden mark, so the hidden tray
    // menu gives "Systray (hidden)" followed by "Systray/Status ...".
    for (QAction* action : actions) {
        const QString name = path + (action->isSeparator() ? QStringLiteral("-") : action->text());
        out << name + (action->isVisible() ? QString() : QStringLiteral(" (hidden)"));
        if (QMenu* sub = action->menu()) {
            flatten(sub->actions(), name + QLatin1Char('/'), out);
        }
    }
}

// Gathers every action, separators included, depth first through all submenus, for checks that
// must cover each item.
QList<QAction*> allActions(const QList<QAction*>& actions) {
    QList<QAction*> out;
    for (QAction* action : actions) {
        out << action;
        if (QMenu* sub = action->menu()) {
            out << allActions(sub->actions());
        }
    }
    return out;
}

// A window of its own on a free port, loaded hidden as automation mode leaves it.
std::unique_ptr<TFTPServerWindow> loadedWindow() {
    // Unlike MainWindow(), the caller owns this window through the unique_ptr, and it is loaded
    // but never shown.
    TFTPServerCore::ListenPort = 0;
    auto window = std::make_unique<TFTPServerWindow>();
    window->Load();
    return window;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        SetTFTPServerFactory([] { return new TFTPServerWindow; });
        // Every message box answers 1 without showing, so no test blocks on one.
        platform::SetMsgBoxResponder([](const QString&, int, const QString&) { return 1; });
        Globals::TaskBar = true;
    }

    void menusHaveTheDesignsCaptionsInOrder() {
        auto w = loadedWindow();
        QStringList items;
        flatten(w->Window->menuBar()->actions(), QString(), items);

        // The Tools items are checked by rule rather than by name: 13 of them, each ending " ..."
        // and each with its own access key.
        QStringList tools = items.filter(QRegularExpression(QStringLiteral("^&Tools/")));
        QCOMPARE(tools.size(), 13);
        QSet<QChar> keys;
        for (const QString& tool : tools) {
            // mid(7) drops the 7 characters of "&Tools/".
            const QString caption = tool.mid(7);
            QVERIFY2(caption.endsWith(QLatin1String(" ...")), qPrintable(caption));
            const qsizetype amp = caption.indexOf(QLatin1Char('&'));
            QVERIFY2(amp >= 0 && amp + 1 < caption.size(), qPrintable(caption));
            // The access key is the letter after the first '&', lowercased, so "Clear &Log" would
            // give 'l'; 13 distinct letters in the set means no two entries share a key.
            keys.insert(caption.at(amp + 1).toLower());
        }
        QCOMPARE(keys.size(), 13); // each entry has its own access key
        // With the Tools items checked and removed, the rest must match the design item for item,
        // in order.
        items.removeIf([](const QString& s) { return s.startsWith(QLatin1String("&Tools/")); });

        const QStringList expected{
            "&File",
            "&File/&Configure",
            "&File/-",
            "&File/Clear &Log",
            "&File/E&xit",
            "&Tools",
            "&Help",
            "&Help/&Contents ...",
            "&Help/&Help on TFTP Server ...",
            "&Help/&Tip of the Day ...",
            "&Help/-",
            "&Help/Quorvane.Net &Web Site",
            "&Help/Quorvane.Net &Web Site/Software &Updates ...",
            "&Help/Quorvane.Net &Web Site/&On-Line Manual ...",
            "&Help/Quorvane.Net &Web Site/&Frequently Asked Questions ...",
            "&Help/Quorvane.Net &Web Site/-",
            "&Help/Quorvane.Net &Web Site/Provide &Feedback ...",
            "&Help/-",
            "&Help/&About TFTP Server ...",
            "Systray (hidden)",
            "Systray/&Quorvane.Net TFTP Server",
            "Systray/-",
            "Systray/Status ...",
            "Systray/&Stop TFTP Server ..",
        };
        QCOMPARE(items, expected);

        // No menu item has a shortcut or a check mark, and every item that is visible is enabled.
        for (QAction* action : allActions(w->Window->menuBar()->actions())) {
            QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->text()));
            QVERIFY2(!action->isCheckable(), qPrintable(action->text()));
            QVERIFY2(action->isEnabled() || !action->isVisible(), qPrintable(action->text()));
        }
        QVERIFY(w->SystrayPopup->isEnabled());
    }

    void loadPutsTheTipAndTheStatusPanelsInPlace_data() {
        QTest::addColumn<bool>("taskBar");
        QTest::newRow("tray icon") << true;
        QTest::newRow("no tray icon") << false;
    }
    // TaskBar is reset right after the load and before any check, so a failing check cannot leave
    // the tray icon off for later tests.
    void loadPutsTheTipAndTheStatusPanelsInPlace() {
        QFETCH(bool, taskBar);
        Globals::TaskBar = taskBar;
        Globals::RootDir = QStringLiteral("/srv/tftp");
        auto w = loadedWindow();
        Globals::TaskBar = true;
        QCOMPARE(w->SysTray->InTray(), taskBar);
        QCOMPARE(w->SysTray->TrayTip(), QStringLiteral("Quorvane TFTP Server"));
        // The Status panel shows the root folder, and the IP panel must hold a valid address.
        QCOMPARE(w->StatusBar->Panels(QStringLiteral("Status"))->Text(), Globals::RootDir);
        QVERIFY(IP_Functions::IsValidIP(w->StatusBar->Panels(QStringLiteral("IP"))->Text()));
        w->Unload();
        // Unload takes the icon out of the tray.
        QVERIFY(!w->SysTray->InTray());
    }

    // Only a button going down opens the popup; going up, a double click and a move do not.
    void trayOpensThePopupForEitherButtonDown_data() {
        QTest::addColumn<uint>("message");
        QTest::addColumn<bool>("opens");
        QTest::newRow("left down") << uint(platform::WM_LBUTTONDOWN) << true;
        QTest::newRow("right down") << uint(platform::WM_RBUTTONDOWN) << true;
        QTest::newRow("left up") << uint(platform::WM_LBUTTONUP) << false;
        QTest::newRow("right double click") << uint(platform::WM_RBUTTONDBLCLK) << false;
        QTest::newRow("move") << uint(platform::WM_MOUSEMOVE) << false;
    }
    void trayOpensThePopupForEitherButtonDown() {
        QFETCH(uint, message);
        QFETCH(bool, opens);
        auto w = loadedWindow();
        QVERIFY(w->SysTray->InTray());
        // The cursor is put at the screen's centre, so the popup's position can be compared with
        // it.
        const QPoint at = QGuiApplication::primaryScreen()->geometry().center();
        QCursor::setPos(at);
        QVERIFY(platform::InjectTrayMouse(w->SysTray->hWnd(), 0, message));
        // The popup opens where the cursor is, as the active popup, with no item highlighted.
        QCOMPARE(w->SystrayPopup->isVisible(), opens);
        if (opens) {
            QCOMPARE(QApplication::activePopupWidget(), w->SystrayPopup);
            QCOMPARE(w->SystrayPopup->pos(), QCursor::pos());
            QVERIFY(!w->SystrayPopup->activeAction());
            w->SystrayPopup->close();
        }
        QVERIFY(!w->Window->isVisible()); // the popup alone, not the window
    }

    void clearLogEmptiesTheListAndRunningTransfersDoNotComeBack() {
        // One refused request and one transfer left running after its first block give the list 2
        // lines.
        TransferFixture fx;
        const QByteArray content(60000, 'q');
        fx.writeFile("big.bin", content);
        fx.sendRequest(1, "missing.bin"); // a refused request's untagged line
        fx.receive();
        fx.sendRequest(1, "big.bin");
        const QByteArray first = fx.receive();
        TFTPServerWindow& w = MainWindow();
        QCOMPARE(w.Log->ListCount(), 2);

        w.ClearLogSelection->trigger();
        QCOMPARE(w.Log->ListCount(), 0);
        QCOMPARE(w.LogView->model()->rowCount(), 0);

        // The transfer goes on to its end; its progress and final lines find no line to rewrite.
        QCOMPARE(fx.fetchRest(first), content);
        // The only event is the completion; no line is rewritten, and the count stays 0.
        QCOMPARE(fx.events, QStringList{"TransmitComplete big.bin 127.0.0.1 false"});
        QCOMPARE(w.Log->ListCount(), 0);

        // The list itself still takes new transfers.
        fx.sendRequest(1, "big.bin");
        fx.receive();
        QCOMPARE(w.Log->ListCount(), 1);
    }

    // Every line reads whole by scrolling sideways: no line is elided or wrapped, the
    // horizontal range reaches the end of the widest line (not the last one here), follows a
    // line rewritten longer and shrinks back with the list. A name that fills a datagram is
    // shortened in the line itself, so the longest refusal still ends "File does not exist".
    void everyLineReadsWholeByScrolling() {
        TransferFixture fx;
        fx.writeFile("running.bin", QByteArray(5000, 'r'));
        TFTPServerWindow& w = MainWindow();
        w.Show();
        QVERIFY(QTest::qWaitForWindowExposed(w.Window));
        fx.sendRequest(1, QByteArray(65000, 'n'));
        fx.receive();
        fx.sendRequest(1, "running.bin");
        fx.receive();
        fx.sendRequest(1, "short.bin");
        fx.receive();
        QAbstractItemView* view = w.LogView;
        QCOMPARE(view->model()->rowCount(), 3);
        QCOMPARE(view->textElideMode(), Qt::ElideNone);

        const QString longest = w.Log->List(0);
        QVERIFY2(longest.startsWith(QStringLiteral("TFTP Error from 127.0.0.1 requesting nnnn")),
                 qPrintable(longest));
        QVERIFY2(longest.contains(QStringLiteral(" characters left out]nnnn")),
                 qPrintable(longest));
        QVERIFY(longest.endsWith(QStringLiteral("nnnn : File does not exist")));
        QVERIFY(longest.size() < 700);

        // needs gives a row's text width in pixels; reach is the width that the scroll range plus
        // the viewport can show.
        const auto needs = [view](int row) {
            return QFontMetrics(view->font())
                .horizontalAdvance(view->model()->index(row, 0).data().toString());
        };
        QScrollBar* bar = view->horizontalScrollBar();
        const auto reach = [view, bar] { return bar->maximum() + view->viewport()->width(); };
        QVERIFY(needs(0) > view->viewport()->width());
        QVERIFY(reach() >= needs(0));
        // Scrolled right to the end, the longest line's end is in view.
        bar->setValue(bar->maximum());
        const QRect row0 = view->visualRect(view->model()->index(0, 0));
        QVERIFY(row0.width() >= needs(0));
        // After scrolling to the end, the longest line's right edge is inside the viewport.
        QVERIFY(row0.left() + needs(0) <= view->viewport()->width());

        // A rewrite reaches the view in its next batch.
        const qint16 running = qint16(w.Log->ItemData(1));
        QVERIFY(running != 0);
        w.UpdateLog(running, QString(630, QLatin1Char('W')));
        QVERIFY(needs(1) > needs(0));
        QTRY_VERIFY(reach() >= needs(1));

        w.ClearLogSelection->trigger();
        // Clearing the list takes the horizontal range back to 0 at once.
        QCOMPARE(bar->maximum(), 0);
    }

    // A full list drops its oldest lines: the view forgets their widths, and the horizontal
    // range shrinks back once the widest line has gone.
    void droppedLinesTakeTheirWidthsAlong() {
        TransferFixture fx;
        TFTPServerWindow& w = MainWindow();
        w.Show();
        QVERIFY(QTest::qWaitForWindowExposed(w.Window));
        TransferListView* view = w.LogView;
        w.Log->AddItem(QString(600, QLatin1Char('W')));
        for (int i = 1; i < TransferLog::kMaxLines; ++i) {
            w.Log->AddItem(QStringLiteral("line %1").arg(i));
        }
        QScrollBar* bar = view->horizontalScrollBar();
        const int widest = view->WidestLine();
        QVERIFY(widest > view->viewport()->width());
        // The range is the widest line less the viewport, so its end just shows that line's end.
        QTRY_COMPARE(bar->maximum(), widest - view->viewport()->width());

        w.Log->AddItem(QStringLiteral("one more"));
        QCOMPARE(view->model()->rowCount(), TransferLog::kMaxLines);
        QCOMPARE(view->model()->index(0, 0).data().toString(), QStringLiteral("line 1"));
        QVERIFY(view->WidestLine() < widest);
        QVERIFY(view->WidestLine() < view->viewport()->width());
        QTRY_COMPARE(bar->maximum(), 0);
    }

    // The lines can be picked out with the mouse and walked with the keys, as in a list box.
    void linesCanBeSelectedAndWalked() {
        // Three requests give three lines to click and walk.
        TransferFixture fx;
        for (const char* name : {"one.bin", "two.bin", "three.bin"}) {
            fx.sendRequest(1, name);
            fx.receive();
        }
        TFTPServerWindow& w = MainWindow();
        w.Show();
        QVERIFY(QTest::qWaitForWindowExposed(w.Window));
        QAbstractItemView* view = w.LogView;
        const QModelIndex second = view->model()->index(1, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(second).center());
        QCOMPARE(view->currentIndex(), second);
        QVERIFY(view->selectionModel()->isSelected(second));
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(view->currentIndex().row(), 2);
        QTest::keyClick(view, Qt::Key_Home);
        QCOMPARE(view->currentIndex().row(), 0);
        QVERIFY(view->selectionModel()->isSelected(view->model()->index(0, 0)));
        // Hit-testing at row 2's centre gives row 2, so clicks land on the line that is drawn
        // there.
        QCOMPARE(view->indexAt(view->visualRect(view->model()->index(2, 0)).center()).row(), 2);
    }

    // Two tray items times four starting states make eight rows.
    void trayShowItemsRestoreAndShowTheWindow_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("start");
        for (const char* item : {"Status ...", "&Quorvane.Net TFTP Server"}) {
            for (const char* start : {"minimised", "hidden", "maximised", "covered"}) {
                QTest::addRow("%s, %s", item, start) << item << start;
            }
        }
    }
    void trayShowItemsRestoreAndShowTheWindow() {
        QFETCH(QString, item);
        QFETCH(QString, start);
        auto w = loadedWindow();
        if (start == QLatin1String("minimised")) {
            w->Window->showMinimized();
            QVERIFY(w->Window->isMinimized());
        } else if (start == QLatin1String("maximised")) {
            w->Window->showMaximized();
        }
        // Another window of the desktop lies over the main window and has the focus.
        QWidget cover;
        if (start == QLatin1String("covered")) {
            w->Window->show();
            cover.setGeometry(w->Window->geometry());
            cover.show();
            cover.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&cover));
        }
        QAction* action = item == QLatin1String("Status ...") ? w->StatusPopup : w->QuorvaneLink;
        QCOMPARE(action->text(), item);
        action->trigger();
        QVERIFY(w->Window->isVisible());
        QVERIFY(!w->Window->isMinimized());
        QVERIFY(!w->Window->isMaximized());
        QVERIFY(w->IsLoaded());
        // Activation may finish only after window-system events, hence the retry.
        QTRY_COMPARE(QApplication::activeWindow(), w->Window);
    }

    void stopItemShutsTheProgramDown() {
        TransferFixture fx;
        fx.writeFile("a.bin", QByteArray(5000, 'a'));
        fx.sendRequest(1, "a.bin");
        fx.receive();
        // The count falls from 2 to 0, and the running transfer reports no event.
        QCOMPARE(platform::Forms::Count(), 2);
        MainWindow().StopPopup->trigger();
        QCOMPARE(platform::Forms::Count(), 0);
        QVERIFY(fx.events.isEmpty());
    }

    void faceMatchesTheDesign() {
        auto w = loadedWindow();
        w->Show();
        QVERIFY(QTest::qWaitForWindowExposed(w->Window));
        QWidget* client = w->Window->centralWidget();
        QCOMPARE(w->Window->windowTitle(), QStringLiteral("TFTP Server"));
        // The client area is 374 by 215, and the window's centre lies within 40 pixels of the free
        // area's centre.
        QCOMPARE(client->size(), QSize(374, 215));
        QVERIFY(w->Window->windowFlags() & Qt::WindowMinMaxButtonsHint);
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY((w->Window->frameGeometry().center() - screenCentre).manhattanLength() <= 40);
        const QList<QSize> sizes = w->Window->windowIcon().availableSizes();
        QVERIFY(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(16, 16)));

        QCOMPARE(w->Image1->geometry(), QRect(4, 4, 32, 32));
        QCOMPARE(w->Banner->geometry(), QRect(48, 4, 273, 25));
        QCOMPARE(w->Banner->Caption(), QStringLiteral("Quorvane.Net TFTP Server"));
        QCOMPARE(w->Banner->font().family(), QStringLiteral("Arial"));
        QVERIFY(w->Banner->font().bold());
        QCOMPARE(w->Banner->font().pointSizeF(), 14.25);
        // The caption fits whatever font stands in for Arial.
        QVERIFY(QFontMetrics(w->Banner->font()).horizontalAdvance(w->Banner->Caption()) <=
                w->Banner->contentsRect().width() - 4);
        QCOMPARE(w->Banner->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(w->LinkLine->parentWidget(), w->Banner);
        QCOMPARE(w->LinkLine->geometry(), QRect(0, 24, 144, 1));
        QCOMPARE(w->LinkLine->palette().color(QPalette::Window), QColor(Qt::blue));
        QVERIFY(w->LinkLine->isHidden());
        // The log fills the space between the 40-pixel banner row and the 17-pixel status bar: 374
        // by 158.
        QCOMPARE(w->LogView->geometry(), QRect(0, 40, 374, 215 - 17 - 40));
        QCOMPARE(w->StatusBar->geometry(), QRect(0, 215 - 17, 374, 17));
        QCOMPARE(w->StatusBar->Panels(1)->Key(), QStringLiteral("Status"));
        QCOMPARE(w->StatusBar->Panels(2)->Key(), QStringLiteral("IP"));
        QCOMPARE(w->StatusBar->Panels(3)->Key(), QStringLiteral("Block"));

        // The link line is shown only while the pointer is over the banner.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(w->Banner, &enter);
        QVERIFY(w->LinkLine->isVisible());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w->Banner, &leave);
        QVERIFY(w->LinkLine->isHidden());
    }

    void resizeLaysOutLogAndLeavesItWhenTooSmall() {
        auto w = loadedWindow();
        w->Show();
        QVERIFY(QTest::qWaitForWindowExposed(w->Window));
        QWidget* client = w->Window->centralWidget();
        // menu is the window height less the client height, so the client ends at exactly the
        // wanted size.
        const int menu = w->Window->height() - client->height();
        const auto resizeClient = [&](int width, int height) {
            w->Window->resize(width, height + menu);
            QTRY_COMPARE(client->size(), QSize(width, height));
        };

        resizeClient(600, 400);
        // At 600 by 400 the log is 600 by 343.
        QCOMPARE(w->LogView->geometry(), QRect(0, 40, 600, 400 - 17 - 40));
        QCOMPARE(w->StatusBar->geometry(), QRect(0, 400 - 17, 600, 17));

        // Exactly the banner row and the status bar: no room left, but no error either.
        resizeClient(500, 57);
        // 57 is 40 plus 17, so the log gets zero height.
        QCOMPARE(w->LogView->geometry(), QRect(0, 40, 500, 0));

        // Below that, Log stays where it was, width included; the status bar stays docked.
        resizeClient(450, 30);
        // At 30 high the log keeps its last geometry, 500 wide and 0 high, while the status bar
        // sits at 13.
        QCOMPARE(w->LogView->geometry(), QRect(0, 40, 500, 0));
        QCOMPARE(w->StatusBar->geometry(), QRect(0, 30 - 17, 450, 17));

        resizeClient(420, 300);
        // At 420 by 300 the log is 420 wide and 243 high.
        QCOMPARE(w->LogView->geometry(), QRect(0, 40, 420, 300 - 57));

        // A minimised window keeps its layout.
        w->Window->showMinimized();
        QCOMPARE(w->LogView->geometry(), QRect(0, 40, 420, 300 - 57));
    }

    // Writes the window with live transfers to PNG files in the build folder, to be looked at.
    void pictureOfTheWindowWithTransfers() {
        // One finished transfer, one refusal and two transfers left running put at least 4 lines
        // in the list, with mixed states in the picture.
        TransferFixture fx;
        fx.writeFile("pxeboot.0", QByteArray(70000, 'p'));
        fx.writeFile("router-config.txt", QByteArray(3000, 'c'));
        fx.sendRequest(1, "router-config.txt");
        QCOMPARE(fx.fetchRest(fx.receive()).size(), 3000);
        fx.sendRequest(1, "pxeboot.0");
        fx.receive(); // left running
        fx.sendRequest(1, "no-such-file.bin");
        fx.receive();
        fx.sendRequest(2, "switch-backup.cfg");
        fx.receive(); // left running
        TFTPServerWindow& w = MainWindow();
        QVERIFY(w.Log->ListCount() >= 4);
        w.Show();
        QVERIFY(QTest::qWaitForWindowExposed(w.Window));

        const QString plain = picturePath(QStringLiteral("main_window.png"));
        QVERIFY(w.Window->grab().save(plain));
        // A second picture is taken after an enter event, with the link line shown under the
        // banner.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(w.Banner, &enter);
        const QString hover = picturePath(QStringLiteral("main_window_hover.png"));
        QVERIFY(w.Window->grab().save(hover));
        qInfo("pictures: %s %s", qPrintable(plain), qPrintable(hover));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
