#include "platform/msg_box.h"

#include "platform/window_placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

#include <cstdio>

namespace platform {

namespace {

MsgBoxResponder& responder() {
    static MsgBoxResponder r;
    return r;
}

int defaultButton(int style) {
    switch (style & 7) {
    case vbOKCancel:
        return vbOK;
    case vbYesNo:
        return vbYes;
    default:
        return vbOK;
    }
}

// The window the box belongs to, whose action raised it: a modal dialog that holds the program,
// else the window that has the keys. The box opens centred over it and stays above it.
QWidget* ownerWindow() {
    for (QWidget* w : {QApplication::activeModalWidget(), QApplication::activeWindow()}) {
        if (w && w->isVisible() && !w->isMinimized()) {
            return w;
        }
    }
    return nullptr;
}

// A box whose frame stands centred over its owner's frame, as far as the screen allows. The box
// takes its final size as it is shown, so it is placed then, before it reaches the screen.
class OwnedMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) {
            const QMargins margins = ExpectedFrameMargins();
            const QRect frame =
                CentredOver(ShownFrame(owner), size().grownBy(margins), AvailableScreenArea(owner));
            PlaceFrame(this, frame, margins);
        }
    }
};

} // namespace

void SetMsgBoxResponder(MsgBoxResponder r) {
    responder() = std::move(r);
}

int MsgBox(const QString& prompt, int style, const QString& title) {
    const QString caption = title.isEmpty() ? QString::fromLatin1(kDefaultMsgBoxTitle) : title;
    if (responder()) {
        return responder()(prompt, style, caption);
    }
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (!widgets || QGuiApplication::platformName() == QLatin1String("offscreen")) {
        QString flat = prompt;
        flat.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(),
                     flat.toLocal8Bit().constData());
        return defaultButton(style);
    }
    // Its owner may be unloaded while the box stands (a shutdown), and takes the box with it.
    QPointer<QMessageBox> box = new OwnedMessageBox(ownerWindow());
    box->setWindowTitle(caption);
    QString text = prompt;
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box->setText(text);
    switch (style & 0x70) {
    case vbCritical:
        box->setIcon(QMessageBox::Critical);
        break;
    case vbQuestion:
        box->setIcon(QMessageBox::Question);
        break;
    case vbExclamation:
        box->setIcon(QMessageBox::Warning);
        break;
    case vbInformation:
        box->setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (style & 7) {
    case vbOKCancel:
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case vbYesNo:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box->setStandardButtons(QMessageBox::Ok);
        break;
    }
    const int answer = box->exec();
    if (!box) {
        // Gone with its owner: answered as its close box answers.
        return (style & 7) == vbOKCancel ? vbCancel : (style & 7) == vbYesNo ? vbNo : vbOK;
    }
    delete box;
    switch (answer) {
    case QMessageBox::Cancel:
        return vbCancel;
    case QMessageBox::Yes:
        return vbYes;
    case QMessageBox::No:
        return vbNo;
    default:
        return vbOK;
    }
}

} // namespace platform
