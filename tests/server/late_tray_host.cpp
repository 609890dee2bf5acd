// The tray icon on a real X display whose notification area starts after the program, as the
// panel often does at log-in, and starts again later; and the icon as a panel's tray shows it.
// Runs under its own X server and session bus, with the program's own tray control and a bare
// XEmbed tray host or StatusNotifier host. Each test function runs in a process of its own.
#include "platform/notify_icon.h"
#include "server/c_sys_tray.h"
#include "server/program_icon.h"

#include <QApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

namespace {

// A host process is ended with the test, whether it passes or not.
struct EndProcess {
    void operator()(QProcess* process) const {
        process->kill();
        process->waitForFinished();
        delete process;
    }
};
using Host = std::unique_ptr<QProcess, EndProcess>;

// Starts a host and waits until it serves; it prints a line for each icon it is offered.
Host startHost(const QString& program, const QStringList& arguments) {
    Host host(new QProcess);
    host->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host->start(program, arguments);
    if (!host->waitForStarted())
        return nullptr;
    QByteArray seen;
    while (!seen.contains("ready\n") && host->waitForReadyRead(10000))
        seen += host->readAll();
    return seen.contains("ready\n") ? std::move(host) : nullptr;
}

Host startTrayHost() {
    return startHost(qEnvironmentVariable("TRAY_HOST"), {QStringLiteral("60")});
}

// A StatusNotifier watcher and host on the session bus, as KDE Plasma, waybar or GNOME's
// AppIndicator extension run them.
Host startStatusNotifierHost() {
    return startHost(QStringLiteral("/usr/bin/python3"),
                     {qEnvironmentVariable("SNI_HOST"), QStringLiteral("60")});
}

int linesStarting(QProcess& host, QByteArray& seen, const char* start) {
    seen += host.readAll();
    return int(seen.count(start));
}

std::unique_ptr<cSysTray> trayWithIcon() {
    QPixmap picture(16, 16);
    picture.fill(Qt::darkBlue);
    auto tray = std::make_unique<cSysTray>();
    tray->SetTrayIcon(platform::IconPicture(QIcon(picture)));
    tray->SetTrayTip(QStringLiteral("Quorvane.Net TFTP Server"));
    tray->SetInTray(true);
    return tray;
}

// The waiting icon is offered to a host that starts late (it prints a line beginning with
// `offered`), and again to the host that replaces it when the panel restarts (Qt may offer it
// twice, as it sees the old host go and the new one come).
void offeredToLateHostAndItsSuccessor(Host (*startHost)(), const char* offered,
                                      const cSysTray& tray) {
    auto host = startHost();
    QVERIFY(host);
    QByteArray seen;
    QTRY_VERIFY_WITH_TIMEOUT(linesStarting(*host, seen, offered) >= 1, 20000);
    QVERIFY(platform::NotifyIconStateOf(tray.hWnd(), 0)->shown);

    host.reset();
    host = startHost();
    QVERIFY(host);
    seen.clear();
    QTRY_VERIFY_WITH_TIMEOUT(linesStarting(*host, seen, offered) >= 1, 20000);
}

} // namespace

class TestLateTrayHost : public QObject {
    Q_OBJECT
private slots:
    void iconDocksWhenTheHostComesAndComesBack() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("TRAY_HOST"), "TRAY_HOST names the tray host");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());

        auto tray = trayWithIcon();
        QTest::qWait(200); // the program settles with no tray to be had

        offeredToLateHostAndItsSuccessor(startTrayHost, "dock ", *tray);
    }

    // In a panel of a colour of its own, the tray icon's transparent parts show the panel, as
    // they show the window behind the picture on the main window: no block of another colour
    // stands behind it.
    void iconShowsThePanelThroughItsTransparentParts() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("TRAY_HOST"), "TRAY_HOST names the tray host");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        auto host = startHost(qEnvironmentVariable("TRAY_HOST"),
                              {QStringLiteral("60"), QStringLiteral("panel")});
        QVERIFY(host);
        cSysTray tray;
        tray.SetTrayIcon(platform::IconPicture(TrayIconImage()));
        tray.SetTrayTip(QStringLiteral("Quorvane.Net TFTP Server"));
        tray.SetInTray(true);
        QByteArray seen;
        QTRY_VERIFY_WITH_TIMEOUT(linesStarting(*host, seen, "slot ") >= 1, 20000);
        // Qt may make its icon window again as it docks; the new one takes the slot the old one
        // gave up.
        const QRegularExpressionMatch slotLine =
            QRegularExpression(QStringLiteral("slot (\\d+) (\\d+) (\\d+) (\\d+)"))
                .match(QString::fromLatin1(seen));
        QVERIFY(slotLine.hasMatch());
        const QRect slot(slotLine.captured(1).toInt(), slotLine.captured(2).toInt(),
                         slotLine.captured(3).toInt(), slotLine.captured(4).toInt());

        const QColor panel(200, 150, 60);
        const QColor teal(0, 128, 128);
        QImage shot;
        int panelPixels = 0;
        // Until the picture stands in its slot.
        const bool pictured = QTest::qWaitFor(
            [&] {
                shot = QGuiApplication::primaryScreen()
                           ->grabWindow(0, slot.x(), slot.y(), slot.width(), slot.height())
                           .toImage();
                panelPixels = 0;
                for (int y = 0; y < shot.height(); ++y) {
                    for (int x = 0; x < shot.width(); ++x) {
                        panelPixels += QColor(shot.pixel(x, y)) == panel ? 1 : 0;
                    }
                }
                return panelPixels < slot.width() * slot.height() * 3 / 4;
            },
            20000);
        QVERIFY(shot.save(QCoreApplication::applicationDirPath() +
                          QLatin1String("/tray_icon_in_panel.png")));
        QVERIFY2(pictured, "the picture never stood in its slot");
        QCOMPARE(QColor(shot.pixel(0, 0)), panel);
        // A block behind the picture would leave the panel only a thin ring round it.
        QVERIFY2(panelPixels >= slot.width() * slot.height() / 4,
                 qPrintable(QString::number(panelPixels)));
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c(shot.pixel(x, y));
                QVERIFY2(qAbs(c.red() - teal.red()) + qAbs(c.green() - teal.green()) +
                                 qAbs(c.blue() - teal.blue()) >
                             48,
                         qPrintable(QStringLiteral("teal at %1,%2").arg(x).arg(y)));
            }
        }
    }

    // Qt picks its D-Bus tray or its XEmbed one once per process, when it first makes a tray
    // icon: this runs in a process of its own, on a display with no XEmbed tray at all.
    void iconRegistersWhenAStatusNotifierHostComesAndComesBack() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("SNI_HOST"), "SNI_HOST names the watcher script");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // A normal start says nothing, with or without a tray.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

        auto tray = trayWithIcon();
        QTest::qWait(200);
        QVERIFY(!platform::NotifyIconStateOf(tray->hWnd(), 0)->shown);

        offeredToLateHostAndItsSuccessor(startStatusNotifierHost, "item ", *tray);
    }
};

QTEST_MAIN(TestLateTrayHost)
#include "late_tray_host.moc"
