#include "WindowFrame.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <climits>
#include <cstdlib>

#include "FormFont.hpp"

namespace {

// How often at most a message box asks to stand centred, and how long it
// must have rested before it asks (or counts as standing there).
constexpr int kFrameAsks = 4;
constexpr qint64 kRestMs = 120;
// Room in a title bar beside the title: the window menu's icon and three
// buttons, as window managers draw them at this font size.
constexpr int kTitleBarRoom = 130;

}  // namespace

QRect outerGeometry(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return handle ? handle->frameGeometry() : window.frameGeometry();
}

QPoint centredOnScreen(const QWidget& window, QSize outer) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return window.pos();
    const QRect area = screen->availableGeometry();
    return {area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2};
}

CentredMessageBox::CentredMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
                                     QWidget* parent)
    : QMessageBox(icon, title, text, buttons, parent) {
    setFont(messageFont());  // a window of its own: the form's font does not reach it
    // As wide as its title needs in the title bar (the platform's box
    // widens for it; Qt's cuts the title short).
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int titleWidth = QFontMetrics(bold).horizontalAdvance(title) + kTitleBarRoom;
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

void CentredMessageBox::showEvent(QShowEvent* event) {
    // Plain text buttons: some styles put a stock icon on OK.
    for (QAbstractButton* button : buttons()) button->setIcon(QIcon());
    QMessageBox::showEvent(event);  // fixes the box's size
    // The main window's frame stands for the box's until the manager tells
    // it (the same manager draws both).
    const QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    FManaged = main && outerGeometry(*main).size() != main->size();
    const QSize guess = main ? outerGeometry(*main).size() - main->size() : QSize();
    move(centredOnScreen(*this, size() + guess));
    FFrameDeadline.setRemainingTime(kFrameWatchTime);
    FAsks = 0;
    FLastSeen = QPoint(INT_MIN, INT_MIN);
    FFrameWatch.setInterval(20);
    FFrameWatch.callOnTimeout(this, [this] { watchFrame(); });
    FFrameWatch.start();
}

void CentredMessageBox::watchFrame() {
    QWindow* handle = windowHandle();
    if (!handle || FFrameDeadline.hasExpired()) return FFrameWatch.stop();
    const QRect outer = outerGeometry(*this);
    const QPoint at = outer.topLeft();
    if (at != FLastSeen) {  // still moving (or just placed): wait until it rests
        FLastSeen = at;
        FResting.start();
        return;
    }
    if (FResting.elapsed() < kRestMs) return;
    const QSize frame = outer.size() - size();
    const bool framed = frame.width() > 0 || frame.height() > 0;
    if (FManaged && !framed) return;  // the manager has yet to tell its frame
    const QPoint target = centredOnScreen(*this, outer.size());
    if (at == target) return FFrameWatch.stop();  // stands there: asks no more
    const QPoint off = target - at;
    if (FAsks > 0 && (std::abs(off.x()) > frame.width() + 2 || std::abs(off.y()) > frame.height() + 2))
        return FFrameWatch.stop();  // moved by someone else: left where it is
    if (FAsks == kFrameAsks) return FFrameWatch.stop();
    FRequest = FAsks == 0 ? target : FRequest + off;
    ++FAsks;
    handle->setFramePosition(FRequest);
    FLastSeen = QPoint(INT_MIN, INT_MIN);
}
