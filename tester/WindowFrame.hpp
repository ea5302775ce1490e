// Windows and their window manager's frame: where a window's outer frame
// stands, where it goes to be centred, and the tester's message box, which
// centres itself frame included. Kept apart from the form's handlers.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <chrono>

// How long a window watches for the frame its window manager draws (told
// some time after the window maps; seconds later on a busy machine).
inline constexpr std::chrono::milliseconds kFrameWatchTime{10000};

// A window's outer rectangle as its window manager last told it. QWidget's
// frameGeometry() keeps the frame it saw at the last move, and under mutter
// the client does not move when its frame comes: the platform window is
// asked afresh.
QRect outerGeometry(const QWidget& window);

// Where a window's outer frame goes to be in the middle of its screen's work
// area, for a frame of outer size `outer`.
QPoint centredOnScreen(const QWidget& window, QSize outer);

// A message box centred on the screen, frame included, as the platform's.
// Qt's own placement centres on the parent and guesses a frame that a bare X
// server does not draw; a window manager tells the frame only after the box
// maps, and managers differ in where a requested position puts the frame
// (openbox and xfwm4 put the frame there, mutter the client area). So the box
// watches where it comes to rest and asks again, corrected by what it saw,
// until it stands centred; then it asks no more unless its outer size changes
// (a frame told late, a new size). A box that comes to rest farther off than
// a frame's width from where it asked to be, or that moves once centred, was
// moved by someone else (the user): it stays there.
class CentredMessageBox : public QMessageBox {
public:
    CentredMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons, QWidget* parent);

    // Tests: how many times the box asked for a position.
    int asks() const { return FAsks; }

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void watchFrame();
    void ask(QPoint framePosition);

    QTimer FFrameWatch;
    QDeadlineTimer FFrameDeadline;  // when to stop looking for the frame
    QDeadlineTimer FAnswerDeadline; // when an unanswered request is given up
    QElapsedTimer FResting;         // since the box's outer rectangle last changed
    QRect FLastSeen;
    QRect FCentred;   // where it stood centred; null until then
    QPoint FRequest;  // the frame position last asked for
    int FAsks = 0;
    bool FAnswered = true;  // the window system moved the box since the last request
    bool FManaged = false;  // a window manager frames the main window
};
