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
// How long a request may go unanswered before the box judges where it stands
// all the same (a manager that leaves a window where it is may not answer).
constexpr std::chrono::milliseconds kAnswerMs{2000};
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
    FAnswered = true;
    FLastSeen = QRect();
    FCentred = QRect();
    FFrameWatch.setInterval(20);
    FFrameWatch.callOnTimeout(this, [this] { watchFrame(); });
    FFrameWatch.start();
}

void CentredMessageBox::moveEvent(QMoveEvent* event) {
    // Moves come from the window system (a request of the box's own does not
    // move the widget until the manager has carried it out).
    FAnswered = true;
    QMessageBox::moveEvent(event);
}

void CentredMessageBox::ask(QPoint framePosition) {
    FRequest = framePosition;
    ++FAsks;
    FAnswered = false;
    FAnswerDeadline.setRemainingTime(kAnswerMs);
    FCentred = QRect();
    windowHandle()->setFramePosition(FRequest);
    FLastSeen = QRect();
}

void CentredMessageBox::watchFrame() {
    QWindow* handle = windowHandle();
    if (!handle || FFrameDeadline.hasExpired()) return FFrameWatch.stop();
    // The whole outer rectangle rests, not only its corner: a manager tells
    // a window's place and its frame in separate events, and on a busy
    // machine the box may see one without the other for a while.
    const QRect outer = outerGeometry(*this);
    if (outer != FLastSeen) {  // still moving (or just placed): wait until it rests
        FLastSeen = outer;
        FResting.start();
        return;
    }
    // Until the manager answers a request, Qt reports the requested frame
    // position as the client's: not where the box stands.
    if (!FAnswered && !FAnswerDeadline.hasExpired()) return;
    if (FResting.elapsed() < kRestMs) return;
    const QSize frame = outer.size() - size();
    const bool framed = frame.width() > 0 || frame.height() > 0;
    if (FManaged && !framed) return;  // the manager has yet to tell its frame
    if (!FCentred.isNull()) {
        if (outer == FCentred) return;  // stands there: asks no more
        // Moved at the same size, and not to a place the box asked for (a
        // request carried out late): someone else moved it.
        if (outer.size() == FCentred.size() && outer.topLeft() != FRequest) return FFrameWatch.stop();
        FCentred = QRect();  // a frame told late, or a new size: centre again
        FAsks = 0;
    }
    const QPoint at = outer.topLeft();
    const QPoint target = centredOnScreen(*this, outer.size());
    if (at == target) {
        FCentred = outer;  // watched on: a frame or size told later moves the centre
        return;
    }
    const QPoint off = target - at;
    if (FAsks > 0 && (std::abs(off.x()) > frame.width() + 2 || std::abs(off.y()) > frame.height() + 2))
        return FFrameWatch.stop();  // moved by someone else: left where it is
    if (FAsks == kFrameAsks) return FFrameWatch.stop();
    ask(FAsks == 0 ? target : FRequest + off);
}
