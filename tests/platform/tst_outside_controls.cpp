/*
 * Tests the status bar, the panel, the option and frame controls, and the address helpers, each
 * through the behaviour a form sees. StatusBar panels are reached by a 1-based index or a key, and
 * PanelSpans is tested without a widget, so the same layout rules can be checked against worked
 * pixel numbers. The widget tests then show real windows to check clipping, the height in twips
 * and that text fits. SSPanel is checked for caption splitting, mouse signals and Method30Path,
 * SSOption for exclusivity inside an SSFrame, and ChooseOwnAddress and IcmpControl for the address
 * they report.
 */
#include "platform/icmp_control.h"
#include "platform/ss_frame.h"
#include "platform/ss_option.h"
#include "platform/ss_panel.h"
#include "platform/status_bar.h"

#include <QApplication>
#include <QEnterEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace platform;

// Lets QList<InterfaceSummary> be a QTest data column, which QFETCH in chooseOwnAddress needs.
Q_DECLARE_METATYPE(QList<platform::InterfaceSummary>)

namespace {

// Flags are taken in the order up, running, loopback, and each string is parsed by QHostAddress,
// so the rows below can list interfaces in one line each.
InterfaceSummary interface(bool up, bool running, bool loopback, const QStringList& addresses) {
    InterfaceSummary entry{up, running, loopback, {}};
    for (const QString& address : addresses)
        entry.addresses.append(QHostAddress(address));
    return entry;
}

} // namespace

class TestOutsideControls : public QObject {
    Q_OBJECT
private slots:
    // Indexes start at 1: with three panels, 0 and 4 both give null rather than a panel.
    void statusBarKeyedPanels() {
        StatusBar bar;
        QVERIFY(bar.AddPanel(QStringLiteral("Status"), QString(), StatusBarPanel::sbrSpring));
        QVERIFY(bar.AddPanel(QStringLiteral("IP"), QString(), StatusBarPanel::sbrContents));
        QVERIFY(
            bar.AddPanel(QStringLiteral("Block"), QString(), StatusBarPanel::sbrNoAutoSize, 300));
        QCOMPARE(bar.PanelCount(), 3);
        QCOMPARE(bar.Panels(1)->Key(), QStringLiteral("Status"));
        QCOMPARE(bar.Panels(3)->Key(), QStringLiteral("Block"));
        QVERIFY(!bar.Panels(0));
        QVERIFY(!bar.Panels(4));

        bar.Panels(QStringLiteral("Status"))->SetText(QStringLiteral("/TFTP-Root"));
        bar.Panels(QStringLiteral("IP"))->SetText(QStringLiteral("192.168.1.7"));
        // Key lookup ignores case: "status" finds the panel added as "Status".
        QCOMPARE(bar.Panels(QStringLiteral("status"))->Text(), QStringLiteral("/TFTP-Root"));
        QCOMPARE(bar.Panels(QStringLiteral("IP"))->Text(), QStringLiteral("192.168.1.7"));
        QCOMPARE(bar.Panels(QStringLiteral("Block"))->Text(), QString());

        // A missing key or a second panel of the same key is refused, not invented.
        QVERIFY(!bar.Panels(QStringLiteral("Nope")));
        // Refused because keys collide regardless of case, so "ip" is a duplicate of "IP".
        QVERIFY(!bar.AddPanel(QStringLiteral("ip")));
        // An empty key is refused too, and neither refusal changes the count checked next.
        QVERIFY(!bar.AddPanel(QString()));
        QCOMPARE(bar.PanelCount(), 3);
    }

    // Panels stand side by side across the bar: springs take what is left, and where the bar is
    // too narrow for them all, the panels past its end are cut off there, not pushed over the
    // ones before them.
    void statusBarPanelSpans_data() {
        // Each row's lists run in parallel, one entry per panel; widths is each panel's least
        // width and contents its text width.
        QTest::addColumn<QList<int>>("kinds"); // 0 fixed, 1 spring, 2 sized to contents
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<QList<int>>("contents");
        QTest::addColumn<int>("room");
        QTest::addColumn<QList<int>>("lefts");
        QTest::addColumn<QList<int>>("expected");
        // As the main window has them: the folder, the address, a narrow third panel.
        const QList<int> main{1, 2, 0};
        const QList<int> least{96, 96, 40};
        // Gaps are 2 pixels: fixed 40 sits at 360 to end at 400, the address keeps its least 96
        // (contents 70 are less) at 262, leaving 0..260 for the spring.
        QTest::newRow("room for all: the spring takes the rest")
            << main << least << QList<int>{0, 70, 0} << 400 << QList<int>{0, 262, 360}
            << QList<int>{260, 96, 40};
        // Contents of 120 exceed the least width 96, so the address takes 120 at 238 and the
        // spring shrinks to 236 (236 + 2 + 120 + 2 + 40 = 400).
        QTest::newRow("an address wider than its least width")
            << main << least << QList<int>{0, 120, 0} << 400 << QList<int>{0, 238, 360}
            << QList<int>{236, 120, 40};
        // The spring keeps its least 96, the address starts at 98 and gets 158 - 98 = 60, and the
        // third starts at the bar's end with width 0.
        QTest::newRow("a window 160 pixels wide: the address cut, the third gone")
            << main << least << QList<int>{0, 70, 0} << 158 << QList<int>{0, 98, 158}
            << QList<int>{96, 60, 0};
        QTest::newRow("narrower than the folder's least width")
            << main << least << QList<int>{0, 70, 0} << 50 << QList<int>{0, 50, 50}
            << QList<int>{50, 0, 0};
        QTest::newRow("no room at all") << main << least << QList<int>{0, 70, 0} << 0
                                        << QList<int>{0, 0, 0} << QList<int>{0, 0, 0};
        // 101 minus the 2-pixel gap leaves 99; split 50 and 49, so the second starts at 52.
        QTest::newRow("two springs share, the first a pixel more")
            << QList<int>{1, 1} << QList<int>{0, 0} << QList<int>{0, 0} << 101 << QList<int>{0, 52}
            << QList<int>{50, 49};
    }
    void statusBarPanelSpans() {
        QFETCH(QList<int>, kinds);
        QFETCH(QList<int>, widths);
        QFETCH(QList<int>, contents);
        QFETCH(int, room);
        QFETCH(QList<int>, lefts);
        QFETCH(QList<int>, expected);
        // Each need is {kind, least width, contents width} and each span {left, width}; the whole
        // list is compared at once.
        QList<PanelNeed> needs;
        QList<PanelSpan> spans;
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            needs.append({StatusBarPanel::AutoSize(kinds[i]), widths[i], contents[i]});
            spans.append({lefts[i], expected[i]});
        }
        QCOMPARE(PanelSpans(needs, room, 2), spans);
    }

    // A window made small: each panel keeps to its own place in the bar, and its text stops at
    // its own bevel.
    void narrowStatusBarCutsEachPanelAtItsEdge() {
        // Docked at the foot of a window 160 pixels wide, as the main window docks it.
        QWidget window;
        // At this width the layout is that of the "160 pixels wide" row above, with the fixed
        // panel asking for 600 it cannot have.
        window.resize(160, 100);
        auto* docked = new StatusBar(&window);
        docked->AddPanel(QStringLiteral("Status"),
                         QStringLiteral("/srv/tftp/images/netboot/pxelinux"),
                         StatusBarPanel::sbrSpring);
        docked->AddPanel(QStringLiteral("IP"), QStringLiteral("192.168.100.250"),
                         StatusBarPanel::sbrContents);
        docked->AddPanel(QStringLiteral("Block"), QString(), StatusBarPanel::sbrNoAutoSize, 600);
        // Placed by hand at the window's foot, keeping its own height, since the window has no
        // layout.
        docked->setGeometry(0, 100 - docked->height(), 160, docked->height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const StatusBar& bar = *docked;
        for (int i = 1; i <= bar.PanelCount(); ++i) {
            const QRect place = bar.Panels(i)->geometry();
            // A panel either has no size or lies fully inside the bar, and no two panels overlap.
            QVERIFY2(place.isEmpty() || bar.rect().contains(place),
                     qPrintable(bar.Panels(i)->Key()));
            for (int j = i + 1; j <= bar.PanelCount(); ++j) {
                QVERIFY2(!place.intersects(bar.Panels(j)->geometry()),
                         qPrintable(bar.Panels(i)->Key() + " over " + bar.Panels(j)->Key()));
            }
        }
        // The folder's right bevel is drawn as it is without any text.
        StatusBarPanel* folder = bar.Panels(1);
        QVERIFY(folder->width() > 0);
        // The panel is grabbed with and without its text; only the last column, the right bevel,
        // is compared, so text spilling over the edge would change those pixels.
        const QImage withText = folder->grab().toImage();
        const QString text = folder->Text();
        folder->SetText(QString());
        const QImage without = folder->grab().toImage();
        folder->SetText(text);
        const int bevel = folder->width() - 1;
        for (int y = 0; y < folder->height(); ++y) {
            QCOMPARE(withText.pixel(bevel, y), without.pixel(bevel, y));
        }
    }

    // Height is in twips: a new bar reads 255, and a set value of 300 reads back unchanged.
    void statusBarHeightInTwips() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* bar = new StatusBar(&window);
        layout->addStretch();
        layout->addWidget(bar);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(bar->Height(), 255);
        bar->SetHeight(300);
        QCOMPARE(bar->Height(), 300);
    }

    // A root folder such as /srv/tftp/images shows whole, its descenders included, in a bar of
    // the design's height, also where the desktop's font is a large one.
    void statusBarTextShowsWhole_data() {
        QTest::addColumn<int>("twips");
        QTest::addColumn<qreal>("desktopPoints"); // 0: the platform's own
        QTest::newRow("design height") << int(StatusBar::kDefaultHeightTwips) << 0.0;
        QTest::newRow("design height, large desktop font")
            << int(StatusBar::kDefaultHeightTwips) << 14.0;
        QTest::newRow("taller bar") << 400 << 0.0;
    }

    void statusBarTextShowsWhole() {
        QFETCH(int, twips);
        QFETCH(qreal, desktopPoints);
        // The large font is set before the bar is built so it starts with it; it is put back right
        // after show, before any check can return, so later rows get the platform's font.
        const QFont desktop = QApplication::font();
        if (desktopPoints > 0) {
            QFont large = desktop;
            large.setPointSizeF(desktopPoints);
            QApplication::setFont(large);
        }
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* bar = new StatusBar;
        bar->SetHeight(twips);
        bar->AddPanel(QStringLiteral("Status"), QStringLiteral("/srv/tftp/images"),
                      StatusBarPanel::sbrSpring);
        bar->AddPanel(QStringLiteral("IP"), QStringLiteral("192.168.100.250"),
                      StatusBarPanel::sbrContents);
        layout->addStretch();
        layout->addWidget(bar);
        window.resize(400, 300);
        window.show();
        QApplication::setFont(desktop);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The height reads back rounded down to whole pixels, since the integer division drops any
        // remainder.
        QCOMPARE(bar->Height(), twips / kTwipsPerPixel * kTwipsPerPixel);
        for (int i = 1; i <= bar->PanelCount(); ++i) {
            StatusBarPanel* panel = bar->Panels(i);
            // Inside the bevel and the label's own margin.
            const int margin = panel->margin();
            // The room left once the bevel (contentsRect) and the label margin on every side are
            // taken off.
            const QRect room = panel->contentsRect().adjusted(margin, margin, -margin, -margin);
            const QFontMetrics metrics(panel->font());
            // A full line height must fit, so descenders are not cut.
            QVERIFY2(metrics.height() <= room.height(),
                     qPrintable(QStringLiteral("%1: a line of %2 px in %3 px")
                                    .arg(panel->Text())
                                    .arg(metrics.height())
                                    .arg(room.height())));
            // The text's advance plus the label's indent must fit across as well.
            QVERIFY(metrics.horizontalAdvance(panel->Text()) + panel->indent() <= room.width());
        }
        // A taller bar keeps the desktop's font.
        if (twips > 300 && desktopPoints == 0) {
            // Only a taller bar with the platform's font expects the font unchanged; the design
            // height or a large desktop font may shrink it.
            QCOMPARE(QFontInfo(bar->Panels(1)->font()).pixelSize(), QFontInfo(desktop).pixelSize());
        }
    }

    // CR LF, a bare LF and a bare CR each end a line, and an empty line between two breaks is
    // kept.
    void panelCaptionLines_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("one line") << QStringLiteral("TFTP Server") << QStringList{"TFTP Server"};
        QTest::newRow("CR LF") << QStringLiteral("Version 5.3\r\nBuild 23\r\nLinux")
                               << QStringList{"Version 5.3", "Build 23", "Linux"};
        QTest::newRow("empty line kept")
            << QStringLiteral("a\r\n\r\nb") << QStringList{"a", "", "b"};
        QTest::newRow("bare LF and CR") << QStringLiteral("a\nb\rc") << QStringList{"a", "b", "c"};
    }

    void panelCaptionLines() {
        QFETCH(QString, caption);
        QFETCH(QStringList, lines);
        SSPanel panel;
        panel.SetCaption(caption);
        // Caption gives back the text as set, breaks included; only CaptionLines splits it.
        QCOMPARE(panel.Caption(), caption);
        QCOMPARE(panel.CaptionLines(), lines);

        // Drawn as lines: the panel asks for a line's height per line.
        SSPanel single;
        single.SetCaption(QStringLiteral("x"));
        const int lineHeight = QFontMetrics(panel.font()).lineSpacing();
        // Each extra line must add at least one line spacing to the size hint, less a pixel of
        // slack for rounding.
        QVERIFY(panel.sizeHint().height() - single.sizeHint().height() >=
                (lines.size() - 1) * lineHeight - 1);
    }

    void panelMouseEvents() {
        SSPanel panel;
        panel.SetCaption(QStringLiteral("Quorvane.Net TFTP Server"));
        panel.resize(200, 30);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QSignalSpy clicks(&panel, &SSPanel::Click);
        QSignalSpy downs(&panel, &SSPanel::MouseDown);
        QSignalSpy ups(&panel, &SSPanel::MouseUp);

        // A left click gives one Click and one MouseDown; the first argument is button 1, and the
        // third reads 150 for a click at x 10.
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(downs.count(), 1);
        QCOMPARE(downs.at(0).at(0).value<qint16>(), qint16(1));
        QCOMPARE(downs.at(0).at(2).toFloat(), 150.0f);

        // A right click raises no Click; MouseUp counts 2, the left click's release and this one,
        // the second with button 2.
        QTest::mouseClick(&panel, Qt::RightButton, {}, QPoint(10, 10));
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(ups.count(), 2);
        QCOMPARE(ups.at(1).at(0).value<qint16>(), qint16(2));

        QSignalSpy enters(&panel, &SSPanel::MouseEnter);
        QSignalSpy leaves(&panel, &SSPanel::MouseLeave);
        // The enter and leave events are sent directly rather than by moving the pointer, so the
        // check does not depend on where the cursor is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(&panel, &enter);
        QCOMPARE(enters.count(), 1);
        QCOMPARE(leaves.count(), 0);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&panel, &leave);
        QCOMPARE(leaves.count(), 1);
    }

    // Method30 only records the path it is given, even one that does not exist; before any call it
    // is empty.
    void panelMethod30RecordsThePath() {
        SSPanel panel;
        QCOMPARE(panel.Method30Path(), QString());
        panel.Method30(QStringLiteral("/opt/drovemoor/S2.dll"));
        QCOMPARE(panel.Method30Path(), QStringLiteral("/opt/drovemoor/S2.dll"));
        panel.Method30(QStringLiteral("/missing/file"));
        QCOMPARE(panel.Method30Path(), QStringLiteral("/missing/file"));
    }

    void optionsAreExclusivePerContainer() {
        QWidget dialog;
        auto* layout = new QVBoxLayout(&dialog);
        // The three options share the frame as parent, while the fourth has the dialog as its
        // parent instead.
        auto* frame = new SSFrame(QStringLiteral("Mode"), &dialog);
        auto* frameLayout = new QVBoxLayout(frame);
        SSOption* options[3];
        const char* captions[3] = {"Receive only", "Transmit only", "Both"};
        for (int i = 0; i < 3; ++i) {
            options[i] = new SSOption(QString::fromLatin1(captions[i]), frame);
            frameLayout->addWidget(options[i]);
        }
        auto* outside = new SSOption(QStringLiteral("Elsewhere"), &dialog);
        layout->addWidget(frame);
        layout->addWidget(outside);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(frame->Caption(), QStringLiteral("Mode"));

        const auto values = [&] {
            return QList<bool>{options[0]->Value(), options[1]->Value(), options[2]->Value()};
        };
        // Over the indicator: only the indicator and the caption take a click.
        const QPoint onIndicator(5, options[2]->height() / 2);
        // Turning on options[0] then options[1] leaves only [1] on; outside stays on because
        // exclusivity is per container.
        outside->SetValue(true);
        options[0]->SetValue(true);
        options[1]->SetValue(true);
        QCOMPARE(values(), (QList<bool>{false, true, false}));

        QTest::mouseClick(options[2], Qt::LeftButton, {}, onIndicator);
        QCOMPARE(values(), (QList<bool>{false, false, true}));
        // Choosing the one that is on keeps it on.
        QTest::mouseClick(options[2], Qt::LeftButton, {}, onIndicator);
        QCOMPARE(values(), (QList<bool>{false, false, true}));
        QVERIFY(outside->Value());

        // The value is the default member, reachable by name.
        QCOMPARE(options[2]->property("Value").toBool(), true);
    }

    void chooseOwnAddress_data() {
        QTest::addColumn<QList<InterfaceSummary>>("interfaces");
        QTest::addColumn<QString>("address");
        // With no interfaces the loopback address is given.
        QTest::newRow("none") << QList<InterfaceSummary>{} << QStringLiteral("127.0.0.1");
        QTest::newRow("loopback only")
            << QList<InterfaceSummary>{interface(true, true, true, {"127.0.0.1", "::1"})}
            << QStringLiteral("127.0.0.1");
        QTest::newRow("first up and running")
            << QList<InterfaceSummary>{interface(true, true, true, {"127.0.0.1"}),
                                       interface(false, false, false, {"10.1.1.1"}),
                                       interface(true, false, false, {"10.2.2.2"}),
                                       interface(true, true, false, {"fe80::1", "192.168.5.9"}),
                                       interface(true, true, false, {"172.16.0.3"})}
            << QStringLiteral("192.168.5.9");
        // An interface with only IPv6 addresses gives none, so the search goes on to the next.
        QTest::newRow("IPv6 only is skipped")
            << QList<InterfaceSummary>{interface(true, true, false, {"2001:db8::5"}),
                                       interface(true, true, false, {"10.9.8.7"})}
            << QStringLiteral("10.9.8.7");
    }

    void chooseOwnAddress() {
        QFETCH(QList<InterfaceSummary>, interfaces);
        QFETCH(QString, address);
        QCOMPARE(ChooseOwnAddress(interfaces), address);
    }

    void icmpProperty16IsDottedIPv4() {
        IcmpControl icmp;
        const QString address = icmp.Property16();
        // Four dot-separated groups of one to three digits; QHostAddress then rejects a group out
        // of range such as 999.
        static const QRegularExpression dotted(QStringLiteral(R"(^\d{1,3}(\.\d{1,3}){3}$)"));
        QVERIFY2(dotted.match(address).hasMatch(), qPrintable(address));
        QCOMPARE(QHostAddress(address).protocol(), QAbstractSocket::IPv4Protocol);
    }
};

// QTEST_MAIN, unlike the other tests here, because these tests create widgets, which need a
// QApplication.
QTEST_MAIN(TestOutsideControls)
#include "tst_outside_controls.moc"
