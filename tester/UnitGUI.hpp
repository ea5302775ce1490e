// UnitGUI: the tester's main form, TForm1, with one handler per button, and
// the library's error procedure, ErrorCallback.
#pragma once

#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "ColorBars.hpp"
#include "Unit_Nuvela.hpp"
#include "ui_UnitGUI.h"

class QAbstractButton;
class QMessageBox;

extern "C" void ErrorCallback(ErrorHandle error);

// The title that message boxes carry: the executable's file name without its
// directory, cut at its first ".", every letter after the first lower-cased.
QString titleFromExecutable(const QString& path);
QString applicationTitle();

class TForm1 : public QWidget, private Ui_TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The form that ErrorCallback reports to (the library's procedure has no
    // context argument); null when there is none.
    static TForm1* current();

    // Runs a fully prepared box modally and gives the button that closed it.
    // Tests install their own runner to answer boxes.
    using BoxRunner = std::function<QAbstractButton*(QMessageBox&)>;
    void setBoxRunner(BoxRunner runner);

    // Told of every press of a button, before its handler runs, with the
    // button and its caption as it then stood; of the boxes' "stop kick ass"
    // button with no control.
    using PressObserver = std::function<void(const QObject* control, const QString& caption)>;
    void setPressObserver(PressObserver observer);

    // The tester's own message: text, no icon, one OK button, modal, centred.
    // With offerStop and a colour-bar run going, the box also has a
    // "stop kick ass" button that stops the run.
    void ShowMessage(const QString& text, bool offerStop = false);

    // The error box of the event loop: the fault's text and a full stop.
    void ShowFault(const QString& faultText);

    // Runs one handler as the event loop would: a fault that escapes it is
    // shown in the error box and goes no further.
    void RunGuarded(const std::function<void()>& handler);

    // Read-only views of the state, for tests.
    struct State {
        FormatHandle format;
        SurfaceHandle surface;
        ConsoleHandle console;
        PixelBuffer* pixels;
        int32_t surfaceWidth;
        int32_t surfaceHeight;
        bool kickAssRunning;
    };
    State state() const;

    // The lock the tester holds on a surface, so that pixels are only ever
    // written into memory that is still locked and only within its size.
    struct Lock {
        SurfaceHandle surface = 0;
        PixelBuffer* pixels = nullptr;
        int32_t width = 0;
        int32_t height = 0;
        bool held = false;
    };
    Lock lock() const { return FLock; }

    // Computes one colour-bar frame; tests replace it to drive the fault path,
    // which no real frame can reach without gigabytes of surface.
    using FrameRenderer = std::function<void(uint32_t*, int32_t, int32_t, const nuvela::ColorBarParams&)>;
    void setFrameRenderer(FrameRenderer renderer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void connectClick(QAbstractButton* button, void (TForm1::*handler)(QObject*));

    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void Button9Click(QObject* Sender);
    void Button10Click(QObject* Sender);
    void Button11Click(QObject* Sender);
    void Button12Click(QObject* Sender);
    void Button13Click(QObject* Sender);
    void Button14Click(QObject* Sender);
    void Button15Click(QObject* Sender);
    void Button16Click(QObject* Sender);
    void Button17Click(QObject* Sender);
    void Button18Click(QObject* Sender);
    void ButtonKickAssClick(QObject* Sender);

    void ListConsoleMode(ModeHandle mode);
    // Adds a line to the memo as the platform's memo does: into an empty last
    // line where the text ends with a line break, after the text otherwise.
    void MemoAddLine(const QString& line);

    // The lock bookkeeping around SurfaceLock / SurfaceUnlock / SurfaceDestroy.
    void lockSurface();
    void releaseLock();
    void stopKickAss();
    void closeIfRequested();
    QAbstractButton* runBox(QMessageBox& box);

    FormatHandle FFormat = 0;
    SurfaceHandle FSurface = 0;
    ConsoleHandle FConsole = 0;
    PixelBuffer* FPixels = nullptr;
    int32_t FSurfaceWidth = 0;
    int32_t FSurfaceHeight = 0;
    bool FKickAssRunning = false;

    Lock FLock;
    int FRunDepth = 0;             // colour-bar loops on the stack
    bool FCloseRequested = false;  // a close arrived while a run was going
    bool FSizedToFrame = false;
    QTimer FFrameWatch;  // looks for the window manager's frame after the first show
    QDeadlineTimer FFrameDeadline;
    BoxRunner FBoxRunner;
    PressObserver FPressObserver;
    FrameRenderer FRenderFrame;
};
