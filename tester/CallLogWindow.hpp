// CallLogWindow: the tester's second window, the call log. Closed at start;
// F12 opens and closes it from any of the program's windows. It shows the
// lines of calllog::CallLog, newest at the bottom, with a header for each
// press of the form's controls; notes the boxes the tester shows; finds text
// (Ctrl+F), saves the log as text and writes it through to a file as it
// grows. Those files are the log's alone, made on the user's request.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "LoadedLibrary.hpp"
#include "ui_CallLogWindow.h"

class TForm1;

class CallLogWindow : public QMainWindow, private Ui_CallLogWindow {
public:
    explicit CallLogWindow(QWidget* parent = nullptr);
    ~CallLogWindow() override;
    CallLogWindow(const CallLogWindow&) = delete;
    CallLogWindow& operator=(const CallLogWindow&) = delete;

    // Watches the application: F12 toggles the log, every box shown is noted,
    // every press of `form`'s buttons and trackbars gets its header, and frames
    // fold while `form` runs its colour bars.
    void watch(TForm1& form);

    // The log's first line and the window's title name the library; its
    // version is asked (where it offers LibraryVersion) when the log is first
    // opened, as no call is made before.
    void showLibrary(const calllog::LoadedLibrary& library);

    void toggle();
    // Brings the view up to date with the log (the window does so four times
    // a second while open: often enough to watch, rarely enough to leave the
    // colour bars their pace).
    void sync();
    QString text() const;

    // Finds `text` from the cursor on (backwards: before it), round the end;
    // selects it and tells whether there is any.
    bool find(const QString& text, bool backwards = false);
    // Every line the log keeps, as UTF-8 text; the reason where it fails.
    QString saveAs(const QString& path);
    // The log written through to `path` from now on (empty: stop); the reason
    // where it fails.
    QString writeThrough(const QString& path);

    // Asks for a file name (tests answer without a dialog).
    using FileChooser = std::function<QString(const QString& title)>;
    void setFileChooser(FileChooser chooser);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void replaceFrom(uint64_t from, const std::vector<std::string>& lines);
    void placeOnScreen();
    void showFindBar();
    void findFromBar(bool backwards);
    void updateTitle();

    QTimer FSyncTimer;
    uint64_t FFirst = 0;      // log number of the view's first line
    uint64_t FCount = 0;      // lines in the view
    TForm1* FForm = nullptr;  // the form watched
    bool FPlaced = false;
    calllog::LoadedLibrary FLibrary;
    uint64_t FLibraryLine = UINT64_MAX;  // the log's line naming it
    bool FVersionAsked = false;
    FileChooser FChooseFile;
};
