#pragma once

// The program's windows as the user sees them on a real X display under a window manager:
// measured and given keys from outside the program by tests/server/x_windows.py, which the
// environment variable X_WINDOWS names. The program's event loop runs while the script works,
// so that its windows answer the window manager meanwhile.
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <qwindowdefs.h>

#include <optional>

namespace XWindows {

// Whether the test runs on a real display with the script at hand.
inline bool Available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           !qEnvironmentVariableIsEmpty("X_WINDOWS");
}

// Runs the script with these arguments; its standard output, or nothing when it failed.
inline std::optional<QByteArray> Run(const QStringList& arguments) {
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&script, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&script, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    script.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{qEnvironmentVariable("X_WINDOWS")} + arguments);
    if (script.state() != QProcess::NotRunning) {
        loop.exec();
    }
    script.waitForFinished();
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        return std::nullopt;
    }
    return script.readAllStandardOutput();
}

// The frame of the window of that title (the window manager's frame, borders and title bar
// included) in the screen's coordinates, once the window is on the screen.
inline std::optional<QRect> Frame(const QString& title) {
    const std::optional<QByteArray> out = Run({QStringLiteral("geometry"), title});
    if (!out) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = out->simplified().split(' ');
    if (fields.size() != 4) {
        return std::nullopt;
    }
    return QRect(fields[0].toInt(), fields[1].toInt(), fields[2].toInt(), fields[3].toInt());
}

// The same for a window without a title, by its X id.
inline std::optional<QRect> Frame(WId window) {
    return Frame(QStringLiteral("id:%1").arg(window));
}

// Presses and releases a key (an X keysym name) on the keyboard once the window of that title
// has the keyboard focus; false when it never had it.
inline bool PressKey(const QString& title, const QString& keysym) {
    return Run({QStringLiteral("key"), title, keysym}).has_value();
}

} // namespace XWindows
