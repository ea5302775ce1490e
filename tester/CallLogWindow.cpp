/*
 * Mirrors the shared call log into a text view and adds the user's presses and the boxes shown to
 * that log. watch() ties it to the form and the application; from then on control changes and
 * events write to the log, not to the view. The view catches up in sync(), which fetches what
 * changed and has replaceFrom() edit the end of the document. FFirst and FCount record which log
 * numbers the document holds, so the two must change together with its text. Showing the window
 * starts the timer that drives sync(), and hiding it stops that timer.
 */
#include "CallLogWindow.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTextBlock>

#include "CallLog.hpp"
#include "CallLogBinding.hpp"
#include "UnitGUI.hpp"

using calllog::CallLog;

namespace {

// Written as UTF-8 bytes because log lines are std::string; replaceFrom() turns them back with
// fromStdString, which reads UTF-8.
const char kPressMark[] = "\xE2\x96\xB8 ";  // ▸

// "Random colors / Red" for TrackBarRed in " Random colors: ".
QString trackbarName(const QSlider& slider) {
    QString channel = slider.objectName();
    // Digits at the end go as well: TrackBarRed2 gives "Red", just as TrackBarRed does.
    channel.remove(QStringLiteral("TrackBar"));
    while (!channel.isEmpty() && channel.back().isDigit()) channel.chop(1);
    const auto* group = qobject_cast<const QGroupBox*>(slider.parentWidget());
    QString title = group ? group->title().trimmed() : QString();
    // Works only on the trimmed title: " Random colors: " ends in a space, so the colon would
    // otherwise stay.
    if (title.endsWith(QLatin1Char(':'))) title.chop(1);
    return title.isEmpty() ? channel : title + QStringLiteral(" / ") + channel;
}

}  // namespace

CallLogWindow::CallLogWindow(QWidget* parent) : QMainWindow(parent, Qt::Window) {
    setupUi(this);
    // Closing the main window still ends the program while the log is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    LogText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // At this limit the view drops its oldest lines by itself during an insert; replaceFrom()
    // corrects its counts afterwards.
    LogText->setMaximumBlockCount(int(CallLog::kMaxLines));
    const bool texts = !calllog::errorTextOperation().empty();
    LabelAbout->setText(
        texts ? QStringLiteral("Every library call since start, newest at the bottom, under the press that made it. "
                               "Reports show the library's text (ErrorText) while this window is open. "
                               "Ctrl+F finds, F12 closes.")
              : QStringLiteral("Every library call since start, newest at the bottom, under the press that made it. "
                               "The library offers no ErrorText: reports show their handle only. "
                               "Ctrl+F finds, F12 closes."));
    FSyncTimer.setInterval(250);
    connect(&FSyncTimer, &QTimer::timeout, this, &CallLogWindow::sync);

    connect(ActionFind, &QAction::triggered, this, &CallLogWindow::showFindBar);
    connect(ActionFindNext, &QAction::triggered, this, [this] { findFromBar(false); });
    connect(ActionFindPrevious, &QAction::triggered, this, [this] { findFromBar(true); });
    connect(FindNext, &QPushButton::clicked, this, [this] { findFromBar(false); });
    connect(FindPrevious, &QPushButton::clicked, this, [this] { findFromBar(true); });
    // returnPressed carries no modifiers, so Shift, which turns the search backwards, is read from
    // the keyboard state.
    connect(FindText, &QLineEdit::returnPressed, this,
            [this] { findFromBar(QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier)); });
    // Escape in the find field thus works without watch(). After watch() the application's filter
    // sees the key first, and its true result keeps this one from toggling on the same F12 again.
    FindText->installEventFilter(this);
    connect(ActionSave, &QAction::triggered, this, [this] {
        const QString path = FChooseFile(QStringLiteral("Save the call log as text"));
        if (path.isEmpty()) return;
        const QString error = saveAs(path);
        StatusBar->showMessage(error.isEmpty() ? QStringLiteral("Saved to %1").arg(path)
                                               : QStringLiteral("Not saved to %1: %2").arg(path, error));
    });
    connect(ActionWriteThrough, &QAction::triggered, this, [this] {
        const QString path = FChooseFile(QStringLiteral("Write the call log through to"));
        if (path.isEmpty()) return;
        const QString error = writeThrough(path);
        if (!error.isEmpty()) StatusBar->showMessage(QStringLiteral("Not writing through to %1: %2").arg(path, error));
    });
    connect(ActionStopWriteThrough, &QAction::triggered, this, [this] { writeThrough({}); });
    connect(ActionClose, &QAction::triggered, this, &QWidget::hide);
    // The default chooser. The actions look FChooseFile up when triggered, so setFileChooser() can
    // replace it at any time; an empty answer counts as cancelled.
    FChooseFile = [this](const QString& title) {
        return QFileDialog::getSaveFileName(this, title, QString(),
                                            QStringLiteral("Text (*.txt *.log);;All files (*)"));
    };
    updateTitle();
}

// FForm is set only by watch(), so it tells whether there are hooks to undo. The form must still
// be alive here, as its observer is cleared through it; the slider connections end with this
// object.
CallLogWindow::~CallLogWindow() {
    if (FForm) {
        qApp->removeEventFilter(this);
        CallLog::instance().setRunQuery(nullptr);
        FForm->setPressObserver(nullptr);
    }
    calllog::askErrorText(false);
}

// Call it once, after the form has built its sliders: later ones are not found, and a second call
// would connect each slider twice. The run query keeps a reference to the form until the
// destructor clears it.
void CallLogWindow::watch(TForm1& form) {
    CallLog::instance().setRunQuery([&form] { return form.state().kickAssRunning; });
    qApp->installEventFilter(this);
    FForm = &form;
    form.setPressObserver([](const QObject* control, const QString& caption) {
        const std::string quoted = calllog::quoted(caption.toUtf8().constData());
        // Without a control the caption is the answer given to a message box, which is a plain
        // note and starts no new press.
        if (!control) {
            CallLog::instance().note("box answered: " + quoted);
            return;
        }
        CallLog::instance().press(control->objectName().toStdString(), kPressMark + ("press " + quoted));
    });
    for (QSlider* slider : form.findChildren<QSlider*>()) {
        const QString name = trackbarName(*slider);
        // valueChanged also fires when code sets the slider, so such changes get a header too.
        connect(slider, &QSlider::valueChanged, this, [slider, name](int value) {
            CallLog::instance().press(
                slider->objectName().toStdString(),
                kPressMark + QStringLiteral("trackbar %1: %2").arg(name).arg(value).toStdString());
        });
    }
}

void CallLogWindow::showLibrary(const calllog::LoadedLibrary& library) {
    FLibrary = library;
    // Read before note() adds the line, so that it is that line's number; showEvent() needs it to
    // rewrite the line with the version.
    FLibraryLine = CallLog::instance().next();
    CallLog::instance().note("library: " + calllog::describe(FLibrary));
    updateTitle();
}

void CallLogWindow::updateTitle() {
    QString title = QStringLiteral("Nuvela call log");
    if (FLibraryLine != UINT64_MAX)
        title += QStringLiteral(" \u2014 ") + QString::fromStdString(calllog::describe(FLibrary));
    // The path is asked of the log each time instead of being kept here, so the title and the stop
    // action follow the log's own state.
    const std::string through = CallLog::instance().writeThroughPath();
    if (!through.empty()) title += QStringLiteral(" (writing through to %1)").arg(QString::fromStdString(through));
    setWindowTitle(title);
    ActionStopWriteThrough->setEnabled(!through.empty());
}

void CallLogWindow::setFileChooser(FileChooser chooser) { FChooseFile = std::move(chooser); }

void CallLogWindow::toggle() { setVisible(!isVisible()); }

bool CallLogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F12 && key->modifiers() == Qt::NoModifier) {
            // A held key sends repeats that would make the window flicker; they are swallowed
            // without toggling.
            if (!key->isAutoRepeat()) toggle();
            return true;  // taken here, so it does not travel on to parents
        }
        if (watched == FindText && key->key() == Qt::Key_Escape) {
            FindBar->hide();
            LogText->setFocus();
            return true;
        }
    } else if (event->type() == QEvent::Show) {
        if (const auto* box = qobject_cast<QMessageBox*>(watched)) {
            const bool fault = box->icon() == QMessageBox::Critical;
            CallLog::instance().note((fault ? "fault raised: " : "box shown: ") +
                                     calllog::quoted(box->text().toUtf8().constData()));
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CallLogWindow::showEvent(QShowEvent* event) {
    if (!FPlaced) {
        FPlaced = true;
        placeOnScreen();
    }
    // If the window opens before showLibrary() has run, the question waits for a later opening.
    if (!FVersionAsked && FLibraryLine != UINT64_MAX) {
        // The one call the log makes of its own, and only once it is opened.
        FVersionAsked = true;
        FLibrary.version = calllog::askLibraryVersion();
        // A negative answer leaves line and title as they were, and the question is not repeated.
        if (FLibrary.version >= 0) {
            CallLog::instance().rewrite(FLibraryLine, "library: " + calllog::describe(FLibrary));
            updateTitle();
        }
    }
    QMainWindow::showEvent(event);
    calllog::askErrorText(true);
    sync();
    // sync() scrolls only if the view was already at its end, so each opening jumps to the newest
    // line explicitly.
    LogText->verticalScrollBar()->setValue(LogText->verticalScrollBar()->maximum());
    FSyncTimer.start();
}

// First shown beside the main window where there is room, so that neither
// hides the other, and always within the screen's available area.
void CallLogWindow::placeOnScreen() {
    const QScreen* shown = FForm && FForm->screen() ? FForm->screen() : screen();
    if (!shown) return;
    const QRect area = shown->availableGeometry();
    // The log's frame is not known before it maps: the window manager's frame
    // round the main window stands for it.
    const QRect main = FForm ? FForm->frameGeometry() : QRect(area.topLeft(), QSize(0, 0));
    const QSize frame = FForm ? main.size() - FForm->size() : QSize(0, 0);
    // Shrinks the contents so that they and the frame together fit the area.
    resize(size().boundedTo(area.size() - frame));
    const QSize outer = size() + frame;
    int x = main.right() + 8;
    // QRect::right() is the last pixel inside, hence the + 1. In an area 0 to 1919 with the main
    // window from 100 to 899, x is 907: a log 700 wide ends at 1607 and stays there. One 1100 wide
    // would end at 2007, and on the left it would start at -1008, so it moves to 820 and overlaps
    // the main window.
    if (x + outer.width() > area.right() + 1) x = main.left() - 8 - outer.width();
    if (x < area.left()) x = area.right() + 1 - outer.width();
    const int y = std::clamp(main.top(), area.top(), area.bottom() + 1 - outer.height());
    move(std::max(x, area.left()), y);
}

void CallLogWindow::hideEvent(QHideEvent* event) {
    FSyncTimer.stop();
    calllog::askErrorText(false);
    QMainWindow::hideEvent(event);
}

// The text as of the last sync(); newer log lines are not in it.
QString CallLogWindow::text() const { return LogText->toPlainText(); }

void CallLogWindow::showFindBar() {
    FindBar->show();
    FindText->setFocus();
    FindText->selectAll();
}

void CallLogWindow::findFromBar(bool backwards) {
    // With nothing to look for, find next and find previous open the bar instead.
    if (FindText->text().isEmpty()) return showFindBar();
    FindStatus->setText(find(FindText->text(), backwards) ? QString() : QStringLiteral("not found"));
}

bool CallLogWindow::find(const QString& text, bool backwards) {
    sync();
    const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (LogText->find(text, flags)) return true;
    // Round the end: from the other end once more.
    const QTextCursor kept = LogText->textCursor();
    // The second pass covers the whole document. If it fails too, the kept cursor goes back, so a
    // vain search loses neither place nor selection.
    QTextCursor from(LogText->document());
    from.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
    LogText->setTextCursor(from);
    if (LogText->find(text, flags)) return true;
    LogText->setTextCursor(kept);
    return false;
}

QString CallLogWindow::saveAs(const QString& path) {
    // QSaveFile writes to a temporary file and replaces the target only in commit(), which also
    // reports earlier write errors. A failed save therefore leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // The view first takes what changed, so that all() leaves it up to date.
    sync();
    const CallLog::Update all = CallLog::instance().all();
    for (const std::string& line : all.lines) {
        file.write(line.data(), qint64(line.size()));
        file.write("\n", 1);
    }
    if (!file.commit()) return file.errorString();
    return {};
}

QString CallLogWindow::writeThrough(const QString& path) {
    const std::string error = CallLog::instance().writeThrough(path.toStdString());
    // Comes before the error check, so that the title is right after a failure as well.
    updateTitle();
    if (!error.empty()) return QString::fromStdString(error);
    if (!path.isEmpty())
        StatusBar->showMessage(QStringLiteral("Writing through to %1").arg(path));
    else
        StatusBar->showMessage(QStringLiteral("No longer writing through"));
    return {};
}

void CallLogWindow::sync() {
    CallLog::Update update = CallLog::instance().take();
    // With FFirst 100 and FCount 50 the view can take a change starting anywhere from 100 to 150,
    // where 150 is a plain append. Any other start does not join up with it, so the whole log is
    // fetched.
    if (update.from < FFirst || update.from > FFirst + FCount) update = CallLog::instance().all();
    // Both conditions are needed: no lines with an earlier start still means that the view's end
    // has to go.
    if (update.from == FFirst + FCount && update.lines.empty()) return;
    QScrollBar* bar = LogText->verticalScrollBar();
    // Must be read before the edit, which moves the maximum. A user who has scrolled up is not
    // pulled down.
    const bool following = bar->value() == bar->maximum();
    replaceFrom(update.from, update.lines);
    if (following) bar->setValue(bar->maximum());
}

// The view's lines from log number `from` on give way to `lines`.
void CallLogWindow::replaceFrom(uint64_t from, const std::vector<std::string>& lines) {
    QTextDocument* doc = LogText->document();
    QTextCursor cursor(doc);
    if (from < FFirst || from > FFirst + FCount) from = FFirst + FCount;  // guarded by sync
    // The number of leading view lines that stay. When it equals FCount nothing is removed and the
    // new lines are simply appended.
    const uint64_t keep = from - FFirst;
    if (keep == 0) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        FFirst = from;
    } else if (keep < FCount) {
        const QTextBlock last = doc->findBlockByNumber(int(keep - 1));
        // A block's length counts its line break, so this is the end of the last kept line's text
        // and the break after it goes too. For "ab", "cd", "ef" with keep 2, the block starts at 3
        // with length 3: the cut is at 5 and leaves "ab", "cd" with no empty line after them.
        cursor.setPosition(last.position() + last.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    FCount = keep;
    if (!lines.empty()) {
        QString added;
        for (const std::string& line : lines) {
            // The break goes before a line, so two lines added to two give four blocks. The counts
            // rely on a log line having no line break inside.
            if (FCount > 0 || !added.isEmpty()) added += QLatin1Char('\n');
            added += QString::fromStdString(line);
        }
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(added);
        FCount += lines.size();
    }
    // The view keeps as many lines as the log; its oldest go first.
    const auto blocks = uint64_t(doc->blockCount());
    if (FCount > blocks) {
        FFirst += FCount - blocks;
        FCount = blocks;
    }
}
