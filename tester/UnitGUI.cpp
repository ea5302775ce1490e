#include "UnitGUI.hpp"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QSlider>
#include <QStyleFactory>
#include <QTextBlock>
#include <QTextCursor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "Checked.hpp"
#include "FormFont.hpp"
#include "FormStyle.hpp"
#include "WindowFrame.hpp"
#include "Random.hpp"

namespace {

TForm1* activeForm = nullptr;

// The window's designed outer size and position.
constexpr QPoint kFormPosition{30, 39};
constexpr QSize kFormOuterSize{736, 563};

}  // namespace

QString titleFromExecutable(const QString& path) {
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

QString applicationTitle() { return titleFromExecutable(QCoreApplication::applicationFilePath()); }

extern "C" void ErrorCallback(ErrorHandle error) {
    ErrorForward(error);
    // The library's frames are below us: nothing may unwind into them.
    if (TForm1* form = TForm1::current())
        form->RunGuarded([form] { form->ShowMessage(QStringLiteral("please shutdown nvl"), true); });
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    move(kFormPosition);  // uic applies a form's size but not its position
    setFont(formFont(screen() ? screen()->devicePixelRatio() : qreal(1)));
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);

    connectClick(Button1, &TForm1::Button1Click);
    connectClick(Button2, &TForm1::Button2Click);
    connectClick(Button3, &TForm1::Button3Click);
    connectClick(Button4, &TForm1::Button4Click);
    connectClick(Button5, &TForm1::Button5Click);
    connectClick(Button6, &TForm1::Button6Click);
    connectClick(Button7, &TForm1::Button7Click);
    connectClick(Button8, &TForm1::Button8Click);
    connectClick(Button9, &TForm1::Button9Click);
    connectClick(Button10, &TForm1::Button10Click);
    connectClick(Button11, &TForm1::Button11Click);
    connectClick(Button12, &TForm1::Button12Click);
    connectClick(Button13, &TForm1::Button13Click);
    connectClick(Button14, &TForm1::Button14Click);
    connectClick(Button15, &TForm1::Button15Click);
    connectClick(Button16, &TForm1::Button16Click);
    connectClick(Button17, &TForm1::Button17Click);
    connectClick(Button18, &TForm1::Button18Click);
    connectClick(ButtonKickAss, &TForm1::ButtonKickAssClick);

    // Group boxes with their captions in the frame's top edge; the style is
    // the form's child.
    auto* groupStyle = new FormStyle(QStyleFactory::create(style()->name()));
    groupStyle->setParent(this);
    for (QGroupBox* group : findChildren<QGroupBox*>()) group->setStyle(groupStyle);

    // The platform's trackbar moves toward its minimum on Up and PageUp (as on
    // Left), toward its maximum on Down and PageDown; Qt's slider the other way.
    for (QSlider* trackbar : findChildren<QSlider*>()) trackbar->installEventFilter(this);

    activeForm = this;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        if (auto* trackbar = qobject_cast<QSlider*>(watched)) {
            const auto* key = static_cast<QKeyEvent*>(event);
            QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
            switch (key->key()) {
            case Qt::Key_Up: action = QAbstractSlider::SliderSingleStepSub; break;
            case Qt::Key_Down: action = QAbstractSlider::SliderSingleStepAdd; break;
            case Qt::Key_PageUp: action = QAbstractSlider::SliderPageStepSub; break;
            case Qt::Key_PageDown: action = QAbstractSlider::SliderPageStepAdd; break;
            default: break;
            }
            if (action != QAbstractSlider::SliderNoAction && key->modifiers() == Qt::NoModifier) {
                trackbar->triggerAction(action);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

TForm1::~TForm1() {
    if (activeForm == this) activeForm = nullptr;
}

TForm1* TForm1::current() { return activeForm; }

void TForm1::setBoxRunner(BoxRunner runner) { FBoxRunner = std::move(runner); }

void TForm1::setPressObserver(PressObserver observer) { FPressObserver = std::move(observer); }

void TForm1::setFrameRenderer(FrameRenderer renderer) { FRenderFrame = std::move(renderer); }

TForm1::State TForm1::state() const {
    return {FFormat, FSurface, FConsole, FPixels, FSurfaceWidth, FSurfaceHeight, FKickAssRunning};
}

// Every handler is connected through here, so that no fault unwinds through
// Qt's frames, and so that a close asked for during a colour-bar run is
// carried out once the outermost run has returned.
void TForm1::connectClick(QAbstractButton* button, void (TForm1::*handler)(QObject*)) {
    connect(button, &QAbstractButton::clicked, this, [this, button, handler] {
        if (FPressObserver) FPressObserver(button, button->text());
        RunGuarded([this, button, handler] { (this->*handler)(button); });
        closeIfRequested();
    });
}

void TForm1::RunGuarded(const std::function<void()>& handler) {
    QString fault;
    try {
        handler();
    } catch (const std::exception& e) {
        fault = QString::fromUtf8(e.what());
    } catch (...) {
        fault = QStringLiteral("Unknown fault");
    }
    if (!fault.isNull()) ShowFault(fault);
}

QAbstractButton* TForm1::runBox(QMessageBox& box) {
    if (FBoxRunner) return FBoxRunner(box);
    box.exec();
    return box.clickedButton();
}

void TForm1::ShowMessage(const QString& text, bool offerStop) {
    CentredMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, this);
    QAbstractButton* stop = nullptr;
    // A library that fails on every frame leaves no gap between these boxes
    // for the run's own button: the box itself offers the way out.
    if (offerStop && FKickAssRunning) stop = box.addButton(QStringLiteral("stop kick ass"), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    QAbstractButton* clicked = runBox(box);
    if (stop && clicked == stop && FKickAssRunning) {
        if (FPressObserver) FPressObserver(nullptr, stop->text());
        stopKickAss();
    }
}

void TForm1::ShowFault(const QString& faultText) {
    CentredMessageBox box(QMessageBox::Critical, applicationTitle(), faultText + QLatin1Char('.'), QMessageBox::Ok,
                          this);
    runBox(box);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FSizedToFrame) return;
    FSizedToFrame = true;
    // The designed size is the outer one. A window manager tells the frame it
    // draws (_NET_FRAME_EXTENTS) only some time after the window is mapped,
    // and Qt sends no event for that: watch for it for a while. Without a
    // window manager there is no frame and the client area takes the whole
    // size.
    FFrameDeadline.setRemainingTime(kFrameWatchTime);
    FFrameWatch.setInterval(20);
    connect(&FFrameWatch, &QTimer::timeout, this, [this] {
        const QSize frame = outerGeometry(*this).size() - size();
        if (frame.width() > 0 || frame.height() > 0) {
            resize(kFormOuterSize - frame);
            FFrameWatch.stop();
        } else if (FFrameDeadline.hasExpired()) {
            FFrameWatch.stop();
        }
    });
    FFrameWatch.start();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (FRunDepth > 0) {
        // Quitting now would end the run's event pumping mid-frame (and make
        // every later modal box return unseen): remember and close afterwards.
        FCloseRequested = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::closeIfRequested() {
    if (!FCloseRequested || FRunDepth > 0) return;
    FCloseRequested = false;
    close();
}

// ----------------------------------------------------------------- Startup

void TForm1::Button1Click(QObject*) { ErrorSetHandler(ErrorCallback); }

void TForm1::Button2Click(QObject*) { FConsole = ConsoleCreate(); }

void TForm1::Button3Click(QObject*) { FFormat = FormatCreate(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0); }

void TForm1::Button4Click(QObject*) { ConsoleOption(FConsole, "windowed output"); }

void TForm1::Button5Click(QObject*) { ConsoleOpen(FConsole, "Orvane example", FFormat, 0); }

void TForm1::Button6Click(QObject*) {
    // The console's height is asked first, both afresh on every press.
    const int32_t height = ConsoleHeight(FConsole);
    const int32_t width = ConsoleWidth(FConsole);
    FSurface = SurfaceCreate(width, height, FFormat);
}

// ----------------------------------------------------------------- Running

void TForm1::lockSurface() {
    FPixels = static_cast<PixelBuffer*>(SurfaceLock(FSurface));
    if (!FPixels) return;  // a failed lock leaves an earlier lock as it was
    const int32_t width = SurfaceWidth(FSurface);
    const int32_t height = SurfaceHeight(FSurface);
    FLock = {FSurface, FPixels, width, height, true};
}

void TForm1::releaseLock() {
    if (FLock.held && FLock.surface == FSurface) FLock.held = false;
}

void TForm1::Button7Click(QObject*) { lockSurface(); }

void TForm1::Button8Click(QObject*) {
    FSurfaceWidth = SurfaceWidth(FSurface);
    FSurfaceHeight = SurfaceHeight(FSurface);
}

void TForm1::Button9Click(QObject*) {
    if (!FPixels) return;
    const int32_t width = FSurfaceWidth;
    const int32_t height = FSurfaceHeight;
    nuvela::checkLoopBounds(width, height);
    if (width <= 0 || height <= 0) return;

    // The pattern is laid out by the size fields, which may be stale; only the
    // indexes inside the buffer still locked are written, and no time is spent
    // on the others. No index below 2^31 overflows.
    int64_t capacity = 0;
    if (FLock.held && FLock.pixels == FPixels && FLock.width > 0 && FLock.height > 0)
        capacity = std::min<int64_t>(int64_t{FLock.width} * FLock.height, int64_t{INT32_MAX} + 1);
    for (int32_t y = 0; y < height; ++y) {
        const int64_t row = int64_t{y} * width;
        if (row >= capacity) break;
        const int32_t columns = static_cast<int32_t>(std::min<int64_t>(width, capacity - row));
        PixelBuffer* const line = FPixels + row;
        const uint32_t green = static_cast<uint32_t>(y % 256) << 8;
        for (int32_t x = 0; x < columns; ++x)
            line[x] = static_cast<uint32_t>(x % 256) << 16 | green | static_cast<uint32_t>(nuvela::random::rand(256));
    }
    // Every pixel of the full layout takes its draw, written or not, up to the
    // first whose index y * width + x overflows (its value, draw included, is
    // formed before its index): the generator goes on from there.
    const int64_t layout = int64_t{width} * height;
    const int64_t firstOverflowing = int64_t{INT32_MAX} + 1;
    const int64_t written = std::min(layout, capacity);
    const int64_t drawn = std::min(layout, firstOverflowing + 1);
    nuvela::random::skip(static_cast<uint64_t>(drawn - written));
    if (layout > firstOverflowing) nuvela::raiseFault(nuvela::FaultKind::IntegerOverflow);
}

void TForm1::Button10Click(QObject*) {
    SurfaceUnlock(FSurface);
    releaseLock();
}

void TForm1::Button11Click(QObject*) { SurfaceCopy(FSurface, FConsole); }

void TForm1::Button12Click(QObject*) { ConsoleUpdate(FConsole); }

void TForm1::Button13Click(QObject*) {
    if (ConsoleKey(FConsole) != 0) ShowMessage(QStringLiteral("a console key was pressed"));
}

// ---------------------------------------------------------------- Shutdown
// Handles stay in their fields after release.

void TForm1::Button14Click(QObject*) { ConsoleClose(FConsole); }

void TForm1::Button15Click(QObject*) { FormatDestroy(FFormat); }

void TForm1::Button16Click(QObject*) {
    // A locked surface is refused and stays locked, and so writable.
    if (SurfaceDestroy(FSurface) != 0) releaseLock();
}

void TForm1::Button17Click(QObject*) { ConsoleDestroy(FConsole); }

// ------------------------------------------------------------ Console modes

void TForm1::Button18Click(QObject*) {
    int32_t index = 0;
    ModeHandle mode = ConsoleMode(FConsole, index);
    if (ModeValid(mode) == 0) {
        MemoAddLine(QStringLiteral("[console mode list is not available]"));
        return;
    }
    MemoAddLine(QStringLiteral("[console modes]"));
    do {
        ListConsoleMode(mode);
        index = nuvela::checkedAdd(index, 1);
        mode = ConsoleMode(FConsole, index);
    } while (ModeValid(mode) != 0);
}

void TForm1::ListConsoleMode(ModeHandle mode) {
    const FormatHandle format = ModeFormat(mode);
    if (FormatDirect(format) == 0) {
        MemoAddLine(QString::asprintf("%d", FormatBits(format)));
        return;
    }
    const bool hasAlpha = FormatAlphaMask(format) != 0;
    // Asked one by one: the order of the queries is part of the listing.
    const int32_t bits = FormatBits(format);
    const uint32_t red = FormatRedMask(format);
    const uint32_t green = FormatGreenMask(format);
    const uint32_t blue = FormatBlueMask(format);
    if (!hasAlpha) {
        MemoAddLine(QString::asprintf("%d,0x%.8X,0x%.8X,0x%.8X", bits, red, green, blue));
        return;
    }
    const uint32_t alpha = FormatAlphaMask(format);
    MemoAddLine(QString::asprintf("%d,0x%.8X,0x%.8X,0x%.8X,0x%.8X", bits, red, green, blue, alpha));
}

void TForm1::MemoAddLine(const QString& line) {
    QTextCursor cursor(MemoConsoleModes->document());
    cursor.movePosition(QTextCursor::End);
    if (!cursor.block().text().isEmpty()) {
        MemoConsoleModes->appendPlainText(line);
        return;
    }
    cursor.insertText(line);
}

// ------------------------------------------------------------ Colour bars

void TForm1::stopKickAss() {
    ButtonKickAss->setText(QStringLiteral("start kick ass"));
    FKickAssRunning = false;
}

void TForm1::ButtonKickAssClick(QObject*) {
    if (FKickAssRunning) {
        stopKickAss();
        return;
    }
    ButtonKickAss->setText(QStringLiteral("stop kick ass"));
    FKickAssRunning = true;
    nuvela::random::seedFromClock();
    double phaseRed = 0.0, phaseGreen = 0.0, phaseBlue = 0.0;

    // Counts this loop as on the stack, also when a fault ends it.
    const QScopedValueRollback<int> onStack(FRunDepth, FRunDepth + 1);

    while (FKickAssRunning) {
        FPixels = static_cast<PixelBuffer*>(SurfaceLock(FSurface));
        FSurfaceWidth = SurfaceWidth(FSurface);
        FSurfaceHeight = SurfaceHeight(FSurface);
        if (FPixels) {
            FLock = {FSurface, FPixels, FSurfaceWidth, FSurfaceHeight, true};
            nuvela::checkLoopBounds(FSurfaceWidth, FSurfaceHeight);
            // No events are handled while a frame is computed: one reading of the
            // trackbars serves the whole frame.
            const nuvela::ColorBarParams params{TrackBarRed2->value(),
                                                TrackBarGreen2->value(),
                                                TrackBarBlue2->value(),
                                                TrackBarRed->value(),
                                                TrackBarGreen->value(),
                                                TrackBarBlue->value(),
                                                phaseRed,
                                                phaseGreen,
                                                phaseBlue};
            if (FRenderFrame)
                FRenderFrame(FLock.pixels, FLock.width, FLock.height, params);
            else
                nuvela::renderColorBars(FLock.pixels, FLock.width, FLock.height, params);
        }
        SurfaceUnlock(FSurface);
        releaseLock();
        SurfaceCopy(FSurface, FConsole);
        ConsoleUpdate(FConsole);
        // Default flags: a window close counts as user input on X11 and must
        // reach closeEvent while the run goes on.
        QCoreApplication::processEvents();
        phaseRed += 0.07;
        phaseGreen += 0.11;
        phaseBlue += 0.13;
    }
}
