// Where windows open: centred over another window and beside the program's windows, always on
// the screen.
#include "platform/window_placement.h"

#include <QTest>

using namespace platform;

namespace {

// Every row but the last is placed on this 1280x1024 screen; centredOver picks another screen for
// that one.
const QRect kScreen(0, 0, 1280, 1024);

} // namespace

class TestWindowPlacement : public QObject {
    Q_OBJECT
private slots:
    // In the first row the window under it centres at 640,512, so a 200x100 frame starts at
    // 640-100, 512-50, that is 540,462. In the second, the odd sizes 467x357 lose half a pixel:
    // the frame lands at 406,333.
    void centredOver_data() {
        QTest::addColumn<QRect>("over");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("in the middle")
            << QRect(440, 350, 400, 324) << QSize(200, 100) << QRect(540, 462, 200, 100);
        QTest::newRow("larger than the window under it")
            << QRect(540, 462, 200, 100) << QSize(467, 357) << QRect(406, 333, 467, 357);
        // Centred over it, the frame would start near -150,-120; it is pushed right and down until
        // its top-left is on the screen.
        QTest::newRow("off the top-left, moved in")
            << QRect(-50, -20, 200, 100) << QSize(400, 300) << QRect(0, 0, 400, 300);
        // Pushed back until its right and bottom edges meet the screen's: 1280-400 = 880 and
        // 1024-300 = 724.
        QTest::newRow("off the bottom-right, moved in")
            << QRect(1200, 1000, 200, 100) << QSize(400, 300) << QRect(880, 724, 400, 300);
        QTest::newRow("just fits the screen")
            << QRect(0, 0, 10, 10) << QSize(1280, 1024) << kScreen;
        // Too large to fit, so the left and top edges win and the frame sticks out past the right
        // and bottom.
        QTest::newRow("larger than the screen: its top-left on it")
            << QRect(600, 500, 10, 10) << QSize(1400, 1100) << QRect(0, 0, 1400, 1100);
        // Centred over it, the frame would start near 1180,-50; it is clamped to the second
        // screen, whose left edge is 1280, not 0.
        QTest::newRow("a screen that does not start at 0")
            << QRect(1280, 0, 100, 100) << QSize(300, 200) << QRect(1280, 0, 300, 200);
    }
    void centredOver() {
        QFETCH(QRect, over);
        QFETCH(QSize, frame);
        QFETCH(QRect, expected);
        // Only the last row lies at x 1280 or beyond; it gets a 1024x768 screen to the right of
        // the first.
        const QRect screen = over.x() >= 1280 ? QRect(1280, 0, 1024, 768) : kScreen;
        QCOMPARE(CentredOver(over, frame, screen), expected);
    }

    void beside_data() {
        QTest::addColumn<QList<QRect>>("avoid");
        QTest::addColumn<QSize>("preferred");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<bool>("coversNone");
        const QSize help(644, 508);
        // The main window and the configuration dialog over it, as they open in the middle of
        // the screen.
        const QList<QRect> mainAndDialog{QRect(451, 381, 378, 263), QRect(441, 335, 398, 355)};
        // (1280-644)/2 = 318 and (1024-508)/2 = 258.
        QTest::newRow("nothing to avoid: the middle of the screen")
            << QList<QRect>{} << help << QRect(318, 258, 644, 508) << true;
        // The window ends at x 477, so the frame starts at 478; y 178 puts its centre level with
        // the window's.
        QTest::newRow("room on the right")
            << QList<QRect>{QRect(100, 300, 378, 263)} << help << QRect(478, 178, 644, 508) << true;
        // Only 102 pixels are free to the right, so the frame goes left, its right edge meeting
        // the window's: 800-644 = 156.
        QTest::newRow("no room on the right, room on the left")
            << QList<QRect>{QRect(800, 300, 378, 263)} << help << QRect(156, 178, 644, 508) << true;
        QTest::newRow("a wide window: below it") << QList<QRect>{QRect(100, 100, 1000, 300)} << help
                                                 << QRect(278, 400, 644, 508) << true;
        QTest::newRow("a wide window low down: above it")
            << QList<QRect>{QRect(100, 600, 1000, 300)} << help << QRect(278, 92, 644, 508) << true;
        // Together the two span x 441 to 838, which leaves 441 pixels free on each side. That is
        // narrower than 644 but above the minimum of 404, so the frame shrinks to 441 and takes
        // the right side.
        QTest::newRow("room only for a narrower one: as wide as the widest room")
            << mainAndDialog << help << QRect(839, 259, 441, 508) << true;
        QTest::newRow("the same whichever window comes first")
            << QList<QRect>{mainAndDialog[1], mainAndDialog[0]} << help << QRect(839, 259, 441, 508)
            << true;
        QTest::newRow("a window partly off the screen counts only where it is on it")
            << QList<QRect>{QRect(-300, 300, 700, 263)} << help << QRect(400, 178, 644, 508)
            << true;
        // The window leaves 200 pixels on each side and 150 above and below, all under the
        // minimum. Flush with the screen's right edge, the frame shares 444 of its 644 columns
        // with it.
        QTest::newRow("no room for even the smallest: covers least of them")
            << QList<QRect>{QRect(200, 150, 880, 724)} << help << QRect(636, 258, 644, 508)
            << false;
        // 2000x1200 shrinks to the 1180x1024 that the screen has free to the right of the window.
        QTest::newRow("larger than the screen: as large as the room beside")
            << QList<QRect>{QRect(0, 0, 100, 100)} << QSize(2000, 1200) << QRect(100, 0, 1180, 1024)
            << true;
    }
    void beside() {
        QFETCH(QList<QRect>, avoid);
        QFETCH(QSize, preferred);
        QFETCH(QRect, expected);
        QFETCH(bool, coversNone);
        // 404x308 is the smallest frame Beside may shrink to.
        const QRect frame = Beside(avoid, preferred, QSize(404, 308), kScreen);
        QCOMPARE(frame, expected);
        // In every row the frame stays on the screen; where coversNone is set, it also meets no
        // avoided window.
        QVERIFY(kScreen.contains(frame));
        for (const QRect& r : avoid) {
            QVERIFY(!coversNone || !frame.intersects(r));
        }
    }
};

QTEST_APPLESS_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
