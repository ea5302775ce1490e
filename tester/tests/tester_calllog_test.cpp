// The call log against the recording stand-in library: the lines that
// presses give, the reports and boxes beneath their calls, the fold of
// identical colour-bar frames, the calls the library sees (the same with the
// log open or closed, but for the reports' text), and the bounded view.
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>

#include "CallLog.hpp"
#include "CallLogWindow.hpp"
#include "CrashReport.hpp"
#include "LoadedLibrary.hpp"
#include "UnitGUI.hpp"
#include "recording.hpp"

using Lines = QStringList;
using calllog::CallLog;

namespace {

const QString kArrow = QString::fromUtf8(" \xE2\x86\x92 ");

// The buffer's address as the log prints it. Upper-casing the digits also turns the prefix into
// 0X, which the last step puts back: 0x7f3a becomes 0X7F3A and then 0x7F3A.
QString pixels() {
    return QStringLiteral("0x%1")
        .arg(reinterpret_cast<quintptr>(recording::surfacePixels()), 0, 16)
        .toUpper()
        .replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

// A file that cannot be opened gives a marker instead of an empty string, so a failed comparison
// shows which of the two happened.
QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(unreadable)");
}

// "A -> B" with the log's arrow, {pixels} standing for the stand-in's buffer,
// "> caption" for the header of a press of that button.
Lines spelled(const Lines& lines) {
    Lines out;
    for (QString line : lines) {
        // Only lines that begin with the two characters are headers: "> lock surface" becomes a
        // press line with lock surface in quotes. Report lines begin with spaces and pass through
        // unchanged.
        if (line.startsWith(QStringLiteral("> ")))
            line = QString::fromUtf8("\xE2\x96\xB8 press \"%1\"").arg(line.mid(2));
        // The address is read now, so the surface must already be set when expected lines are
        // spelled; a later setSurface() allocates another buffer.
        out << line.replace(QStringLiteral(" -> "), kArrow).replace(QStringLiteral("{pixels}"), pixels());
    }
    return out;
}

}  // namespace

// Drives the real form by clicking its buttons, lets the recording library answer, and compares
// the text of the log window with expected lines. Tests that need the calls as the library saw
// them read recording::takeCalls() instead.
class CallLogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    // Declared after the form it watches, so it is destroyed first even if cleanup() has not run.
    std::unique_ptr<CallLogWindow> log;

    // click() runs the handler before it returns, so the calls it makes directly are in the log by
    // then. The name must be that of an existing button, as findChild() gives null otherwise.
    void press(const QString& name) { form->findChild<QPushButton*>(name)->click(); }
    Lines shown() {
        // The view is brought up to date before its text is read. Empty parts are skipped, so a
        // trailing newline adds no line to the comparison.
        log->sync();
        return log->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Stops a colour-bar run at the end of its frames-th frame.
    void stopAfter(int frames, std::function<void(int)> atFrame = nullptr) {
        // Shared, because the recording library copies the hook before it runs it: a counter held
        // by value in the lambda would be incremented in a copy and lost after the call.
        auto count = std::make_shared<int>(0);
        recording::setHook([this, frames, count, atFrame](std::string_view op) {
            // The hook runs as ConsoleUpdate is entered, before it has returned, so counts refer
            // to frames whose last call is still in progress.
            if (op != "ConsoleUpdate") return;
            ++*count;
            // Called before the stop is considered, with frames counted from 1. What it scripts
            // takes effect from the next call of that operation.
            if (atFrame) atFrame(*count);
            // Equality queues the press once only. It is queued rather than made here because the
            // hook runs inside a library call, and the button's handler should start only when
            // control is back in the event loop. With the form as context, the press is dropped if
            // the form is destroyed first.
            if (*count == frames)
                QMetaObject::invokeMethod(
                    form.get(), [this] { press(QStringLiteral("ButtonKickAss")); }, Qt::QueuedConnection);
        });
    }

private slots:
    // Qt Test runs this before each test function and before each data row, so rows do not see one
    // another's calls, handles or error numbers.
    void init() {
        recording::reset();
        // The log is one object for the whole process and outlives the form and the window, so its
        // lines and a clock set by an earlier test have to be removed by hand.
        CallLog::instance().clear();
        CallLog::instance().setClock(nullptr);
        form = std::make_unique<TForm1>();
        // Boxes are shown (so that the log notes them) and answered at once.
        form->setBoxRunner([](QMessageBox& box) {
            box.show();
            return box.button(QMessageBox::Ok);
        });
        // Created but not shown: until a test calls log->show(), the log counts as closed.
        log = std::make_unique<CallLogWindow>();
        log->watch(*form);
    }

    void cleanup() {
        // Removed first, as hooks may refer to local variables of the test function that has just
        // returned; a library call during the teardown below would otherwise run them.
        recording::setHook(nullptr);
        // The window goes before the form it watches.
        log.reset();
        form.reset();
    }

    void pressesGiveLines_data() {
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<QString>("failing");  // an operation that reports once
        // Written in the short form that spelled() expands.
        QTest::addColumn<Lines>("lines");
        QTest::newRow("set error handler")
            << QStringList{"Button1"} << "" << Lines{"> set error handler", "ErrorSetHandler(ErrorCallback) -> 1"};
        // Shows handles travelling from one press to the next: 0x11 and 0x22 are returned by the
        // create calls and passed to the option and open calls.
        QTest::newRow("console, format, option, open")
            << QStringList{"Button2", "Button3", "Button4", "Button5"} << ""
            << Lines{"> create console",     "ConsoleCreate() -> 0x11",
                     "> create format",      "FormatCreate(32, 0xFF0000, 0xFF00, 0xFF, 0x0) -> 0x22",
                     "> set console option", "ConsoleOption(0x11, \"windowed output\") -> 1",
                     "> open console",       "ConsoleOpen(0x11, \"Orvane example\", 0x22, 0) -> 1"};
        QTest::newRow("surface before anything") << QStringList{"Button6"} << ""
                                                 << Lines{"> create surface", "ConsoleHeight(0x0) -> 0",
                                                          "ConsoleWidth(0x0) -> 0", "SurfaceCreate(0, 0, 0x0) -> 0x33"};
        // Indentation shows nesting. The report arrives while SurfaceLock is running and goes two
        // spaces in; the forward and the box are made while the report is handled and go four. The
        // number ends in 001 because init() restarts the error count.
        QTest::newRow("failed lock: report, forward, box") << QStringList{"Button1", "Button7"} << "SurfaceLock"
                                                           << Lines{"> set error handler",
                                                                    "ErrorSetHandler(ErrorCallback) -> 1",
                                                                    "> lock surface",
                                                                    "SurfaceLock(0x0) -> NULL",
                                                                    "  report: ErrorHandle 0xE001 \"stand-in error\"",
                                                                    "    ErrorForward(0xE001) -> 1",
                                                                    "    box shown: \"please shutdown nvl\""};
        // Button1 is not pressed, so no procedure is installed: the call fails and returns 0, but
        // no report line follows.
        QTest::newRow("report without a procedure of the tester's")
            << QStringList{"Button17"} << "ConsoleDestroy" << Lines{"> destroy console", "ConsoleDestroy(0x0) -> 0"};
        // The sizes 4 and 2 come from the surface set in pressesGiveLines(). Locking asks for them
        // as well, so they appear once under each of the first two presses.
        QTest::newRow("lock, size, copy, update, key")
            << QStringList{"Button7", "Button8", "Button10", "Button11", "Button12", "Button13"} << ""
            << Lines{"> lock surface",
                     "SurfaceLock(0x0) -> {pixels}",
                     "SurfaceWidth(0x0) -> 4",
                     "SurfaceHeight(0x0) -> 2",
                     "> get surface dimension",
                     "SurfaceWidth(0x0) -> 4",
                     "SurfaceHeight(0x0) -> 2",
                     "> unlock surface",
                     "SurfaceUnlock(0x0) -> 1",
                     "> copy to console",
                     "SurfaceCopy(0x0, 0x0) -> 1",
                     "> update console",
                     "ConsoleUpdate(0x0) -> 1",
                     "> console key pressed",
                     "ConsoleKey(0x0) -> 0"};
        // The box has no indentation, since ConsoleKey has already returned when it is shown.
        QTest::newRow("a key waits: the box after the call")
            << QStringList{"Button13"} << ""
            << Lines{"> console key pressed", "ConsoleKey(0x0) -> 1", "box shown: \"a console key was pressed\""};
        // The scripted sizes are used up in order: lock gets 4 and 2, the second press gets 65536
        // twice. Their product, 4294967296, does not fit in 32 bits, and the fault is logged with
        // no library call between it and the header.
        QTest::newRow("fault raised by the pattern") << QStringList{"Button7", "Button8", "Button9"} << ""
                                                     << Lines{"> lock surface",
                                                              "SurfaceLock(0x0) -> {pixels}",
                                                              "SurfaceWidth(0x0) -> 4",
                                                              "SurfaceHeight(0x0) -> 2",
                                                              "> get surface dimension",
                                                              "SurfaceWidth(0x0) -> 65536",
                                                              "SurfaceHeight(0x0) -> 65536",
                                                              "> now do something with pixels",
                                                              "fault raised: \"Integer overflow.\""};
        // One mode is installed, so index 0 is described in full. The handle for index 1 is still
        // issued, and the listing ends when ModeValid returns 0 for it.
        QTest::newRow("mode list") << QStringList{"Button18"} << "" << Lines{"> get console mode list",
                                                                             "ConsoleMode(0x0, 0) -> 0x1000",
                                                                             "ModeValid(0x1000) -> 1",
                                                                             "ModeFormat(0x1000) -> 0x2000",
                                                                             "FormatDirect(0x2000) -> 1",
                                                                             "FormatAlphaMask(0x2000) -> 0x0",
                                                                             "FormatBits(0x2000) -> 32",
                                                                             "FormatRedMask(0x2000) -> 0xFF0000",
                                                                             "FormatGreenMask(0x2000) -> 0xFF00",
                                                                             "FormatBlueMask(0x2000) -> 0xFF",
                                                                             "ConsoleMode(0x0, 1) -> 0x1001",
                                                                             "ModeValid(0x1001) -> 0"};
    }

    void pressesGiveLines() {
        QFETCH(QStringList, presses);
        QFETCH(QString, failing);
        QFETCH(Lines, lines);
        // Surface, modes and scripts are all in place before the first press, because handlers run
        // at once when a button is clicked.
        recording::setSurface(4, 2);
        recording::setModes({{32, 1, 0xFF0000, 0xFF00, 0xFF, 0}});
        // This row and the next are recognised by their tags. The strings must equal the names
        // given to newRow(), or the script is silently left out and the row fails on its lines.
        if (QTest::currentDataTag() == QLatin1String("a key waits: the box after the call"))
            recording::setResult("ConsoleKey", 1);
        if (QTest::currentDataTag() == QLatin1String("fault raised by the pattern"))
            recording::queueResults("SurfaceWidth", {4, 65536}), recording::queueResults("SurfaceHeight", {2, 65536});
        if (!failing.isEmpty()) recording::failOn(failing.toStdString());
        // Opened before the presses so that reports carry the library's error text, which is not
        // asked for while the window is closed.
        log->show();
        for (const QString& name : presses) press(name);
        QCOMPARE(shown(), spelled(lines));
    }

    // The library sees the handlers' calls alone: the log asks ErrorText only
    // while it is open, and hands the library its own procedure, which passes
    // every report on to ErrorCallback.
    void closedLogAddsNoCall() {
        // One failure for the press made with the log closed and one for the press made with it
        // open.
        recording::failOn("SurfaceLock", 2);
        press(QStringLiteral("Button1"));
        press(QStringLiteral("Button7"));
        // takeCalls() also empties the recording, so the second comparison covers only the second
        // press.
        QCOMPARE(recording::takeCalls(),
                 (std::vector<std::string>{"ErrorSetHandler(proc)", "SurfaceLock(0x0)", "ErrorForward(0xE001)"}));
        log->show();
        press(QStringLiteral("Button7"));
        // ErrorText comes between the failing call and the forward: the log asks for the text
        // before it passes the report on.
        QCOMPARE(recording::takeCalls(),
                 (std::vector<std::string>{"SurfaceLock(0x0)", "ErrorText(0xE002)", "ErrorForward(0xE002)"}));
        // Opening the window does not complete older entries: the first report stays without text,
        // and only 0xE002, delivered while the log was open, has one.
        QCOMPARE(shown(),
                 spelled({"> set error handler", "ErrorSetHandler(ErrorCallback) -> 1", "> lock surface",
                          "SurfaceLock(0x0) -> NULL", "  report: ErrorHandle 0xE001", "    ErrorForward(0xE001) -> 1",
                          "    box shown: \"please shutdown nvl\"", "> lock surface", "SurfaceLock(0x0) -> NULL",
                          "  report: ErrorHandle 0xE002 \"stand-in error\"", "    ErrorForward(0xE002) -> 1",
                          "    box shown: \"please shutdown nvl\""}));
    }

    void identicalFramesFold() {
        recording::setSurface(4, 2);
        // Each frame takes 10 ms on the log's clock (asked once a frame).
        auto clock = std::make_shared<CallLog::Clock::time_point>();
        // The time is shared because CallLog keeps the function after this test returns, until
        // init() replaces it. One frame per 10 ms is the 100.0 frames/s expected below.
        CallLog::instance().setClock([clock] { return *clock += std::chrono::milliseconds(10); });
        stopAfter(50, [](int frame) {
            // Frame 30's surface is smaller: it differs and is shown whole.
            if (frame == 29) recording::queueResults("SurfaceWidth", {3});
        });
        log->show();
        press(QStringLiteral("ButtonKickAss"));
        // Waiting turns the event loop, which is what delivers the queued press that stops the
        // run.
        QTRY_VERIFY(!form->state().kickAssRunning);
        const Lines frame =
            spelled({"SurfaceLock(0x0) -> {pixels}", "SurfaceWidth(0x0) -> 4", "SurfaceHeight(0x0) -> 2",
                     "SurfaceUnlock(0x0) -> 1", "SurfaceCopy(0x0, 0x0) -> 1", "ConsoleUpdate(0x0) -> 1"});
        Lines other = frame;
        other[1] = spelled({"SurfaceWidth(0x0) -> 3"})[0];
        const QString fold = QString::fromUtf8("  = the frame above again \xC3\x97%1 (%2 frames/s)");
        // The 50 frames add up as 1 shown, 28 folded, 1 different, 1 shown again and 19 folded.
        // Frame 31 is written out although it equals the first, because a fold compares with the
        // frame directly above, here frame 30.
        Lines expected = spelled({"> start kick ass"}) + frame;
        expected << fold.arg(28).arg(QStringLiteral("100.0"));
        expected << other << frame;
        expected << fold.arg(19).arg(QStringLiteral("100.0"));
        expected << spelled({"> stop kick ass"});
        QCOMPARE(shown(), expected);
        // After the run, the same calls are lines of their own again.
        press(QStringLiteral("Button12"));
        // The call is the same as the last one of a frame, yet it is neither folded nor counted,
        // because the run has ended. Only the last two lines matter here.
        QCOMPARE(shown().mid(shown().size() - 2), spelled({"> update console", "ConsoleUpdate(0x0) -> 1"}));
    }

    void reportsOutsideTheCallAreFlagged() {
        CallLog& calls = CallLog::instance();
        calls.begin("SurfaceLock", "SurfaceLock(0x0)");
        calls.end("NULL");
        calls.report(0xE1, "");
        // Joining at once fixes the order of the lines and ends the thread before the log is read.
        // No call is open here either, but the line names the other thread as the reason.
        std::thread([&calls] { calls.report(0xE2, "\"late\""); }).join();
        log->show();
        QCOMPARE(shown(),
                 spelled({"SurfaceLock(0x0) -> NULL", "report: ErrorHandle 0xE1  (!) delivered outside any call",
                          "report: ErrorHandle 0xE2 \"late\"  (!) delivered on another thread, not the caller's"}));
    }

    // The view follows the log while it changes behind it, and keeps the last
    // lines of a bounded history.
    void viewKeepsTheLastLines() {
        CallLog& calls = CallLog::instance();
        log->show();
        calls.note("first");
        QCOMPARE(shown(), Lines{"first"});
        log->hide();
        // The loop adds kMaxLines + 9 notes, which with "first" makes kMaxLines + 10 lines. The
        // ten oldest, "first" and 1 to 9, are dropped, so the view begins at 10 and ends at total
        // - 1.
        const int total = int(CallLog::kMaxLines) + 10;
        for (int i = 1; i < total; ++i) calls.note(std::to_string(i));
        log->show();
        const Lines lines = shown();
        QCOMPARE(lines.size(), qsizetype(CallLog::kMaxLines));
        QCOMPARE(lines.first(), QStringLiteral("10"));
        QCOMPARE(lines.last(), QString::number(total - 1));
    }

    // The log names the library first; each press starts with its header, a
    // trackbar dragged gives one; what a crash would write is the lines since
    // the last press, the call in progress included.
    void headersAndCrashText() {
        // The version -1 stands for none known, so neither the title nor the crash text mentions
        // one.
        log->showLibrary({"/lib/x/libnvl.so.1", "/lib/x/libnvl.so.1.0.0", -1});
        QVERIFY(log->windowTitle().startsWith(QStringLiteral("Nuvela call log")));
        QVERIFY(log->windowTitle().contains(QStringLiteral("/lib/x/libnvl.so.1.0.0 (loaded as /lib/x/libnvl.so.1)")));
        // Before any press, the crash text holds just the library line.
        QCOMPARE(QString::fromStdString(calllog::shownCrashText()),
                 QStringLiteral("library: /lib/x/libnvl.so.1.0.0 (loaded as /lib/x/libnvl.so.1)\n"));
        press(QStringLiteral("Button2"));
        auto* red = form->findChild<QSlider*>(QStringLiteral("TrackBarRed"));
        red->setValue(100);
        // The second change of the same slider replaces the first one's line, so only 90 is
        // expected. The other slider, changed next, gets a line of its own.
        red->setValue(90);
        form->findChild<QSlider*>(QStringLiteral("TrackBarBlue2"))->setValue(7);
        std::string during;
        recording::setHook([&during](std::string_view op) {
            // Taken while SurfaceLock is still running, so its line has an ellipsis in place of a
            // result. The earlier press and the slider lines are absent, as the text starts at the
            // latest press.
            if (op == "SurfaceLock") during = calllog::shownCrashText();
        });
        press(QStringLiteral("Button7"));
        QCOMPARE(QString::fromStdString(during),
                 spelled({"> lock surface", "SurfaceLock(0x0) -> \xE2\x80\xA6"}).join('\n') + '\n');
        // Opened, the log asks the version where the stand-in offers one.
        log->show();
        // Built with the log's own functions, so the expectation holds whether or not the library
        // offers a version.
        const std::string named = "library: " + calllog::describe({"/lib/x/libnvl.so.1", "/lib/x/libnvl.so.1.0.0",
                                                                   calllog::askLibraryVersion()});
        // No surface was set in this test, so the lock returns NULL without a report.
        QCOMPARE(shown(),
                 spelled({QString::fromStdString(named), "> create console", "ConsoleCreate() -> 0x11",
                          "\xE2\x96\xB8 trackbar Random colors / Red: 90", "\xE2\x96\xB8 trackbar Color bars / Blue: 7",
                          "> lock surface", "SurfaceLock(0x0) -> NULL"}));
        // Five lines come before the last press: the library, the first header, its call and the
        // two trackbars. The rest must equal the crash text, which ends in a newline.
        QCOMPARE(QString::fromStdString(calllog::shownCrashText()), shown().mid(5).join('\n') + '\n');
    }

    // Versions are packed as major * 10000 + minor * 100 + patch: 10203 reads 1.2.3 and 21507
    // reads 2.15.7. The loaded path is added only when it differs from the resolved one, and
    // stands alone when nothing was resolved.
    void libraryDescribed_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("described");
        QTest::newRow("through a link") << "/a/libnvl.so.1"
                                        << "/b/libnvl.so.1.2.3" << -1
                                        << "/b/libnvl.so.1.2.3 (loaded as /a/libnvl.so.1)";
        QTest::newRow("the file itself, a version")
            << "/b/libnvl.so.1.2.3"
            << "/b/libnvl.so.1.2.3" << 10203 << "/b/libnvl.so.1.2.3, version 1.2.3";
        QTest::newRow("not resolved") << "libnvl.so.1"
                                      << "" << 21507 << "libnvl.so.1, version 2.15.7";
        QTest::newRow("no file") << ""
                                 << "" << -1 << "(the loader names no file for ConsoleCreate)";
    }
    void libraryDescribed() {
        QFETCH(QString, path);
        QFETCH(QString, resolved);
        QFETCH(int, version);
        QFETCH(QString, described);
        QCOMPARE(QString::fromStdString(calllog::describe({path.toStdString(), resolved.toStdString(), version})),
                 described);
    }

    // A press that logs more than the crash text keeps: its header, a count of
    // the lines left out, and the newest lines.
    void crashTextOfALongPress() {
        CallLog& calls = CallLog::instance();
        calls.press("Button1", "\xE2\x96\xB8 press \"long\"");
        const std::string filler(100, 'x');
        // With more than 100 characters a line this is about 3 MB, well past the limit of roughly
        // 1 MiB checked below.
        for (int i = 0; i < 30000; ++i) calls.note(std::to_string(i) + filler);
        const std::string text = calllog::shownCrashText();
        QVERIFY(text.size() < (size_t{1} << 20) + 4096);
        // The lower bound makes sure that trimming still leaves about half a mebibyte of recent
        // lines, not just the header and the count.
        QVERIFY(text.size() > (size_t{1} << 19) - 4096);
        QVERIFY(text.starts_with("\xE2\x96\xB8 press \"long\"\n  \xE2\x80\xA6 "));
        QVERIFY(text.find(" more lines here") != std::string::npos);
        QVERIFY(text.ends_with("\n29999" + filler + "\n"));
        // The next press starts afresh.
        calls.press("Button2", "next");
        // A new press discards the long one completely, including its count of omitted lines.
        QCOMPARE(calllog::shownCrashText(), std::string("next\n"));
    }

    // The write-through file holds every line as the view shows it, at every
    // change: a call in progress, frames folding, and after them.
    void writeThroughFollowsTheLog() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("calls.log"));
        recording::setSurface(4, 2);
        // Pressed before the file is opened: the file must also receive the lines that are already
        // in the log.
        press(QStringLiteral("Button1"));
        // An empty string means success; on failure the returned text is not empty, as the last
        // check of this test shows.
        QCOMPARE(log->writeThrough(path), QString());
        QVERIFY(log->windowTitle().contains(path));
        QString during;
        recording::setHook([&](std::string_view op) {
            if (op == "ConsoleKey") during = fileText(path);
        });
        press(QStringLiteral("Button13"));
        // Read from inside the call, so the file must already hold the unfinished line with its
        // ellipsis. It is replaced by the result once the call returns.
        QCOMPARE(during, spelled({"> set error handler", "ErrorSetHandler(ErrorCallback) -> 1", "> console key pressed",
                                  "ConsoleKey(0x0) -> \xE2\x80\xA6"})
                                 .join('\n') +
                             '\n');
        // This replaces the hook above, so later ConsoleKey calls would no longer touch the
        // captured text.
        stopAfter(40);
        press(QStringLiteral("ButtonKickAss"));
        QTRY_VERIFY(!form->state().kickAssRunning);
        press(QStringLiteral("Button12"));
        log->show();
        QCOMPARE(fileText(path), shown().join('\n') + '\n');
        // An empty path ends the writing and leaves the file as it is.
        QCOMPARE(log->writeThrough({}), QString());
        press(QStringLiteral("Button12"));
        // The press adds a header and a call to the view but nothing to the file. Lines in the
        // file end in a newline, so its newline count is two below the number of lines shown.
        QCOMPARE(fileText(path).count('\n'), shown().size() - 2);
        QVERIFY(!log->writeThrough(dir.filePath(QStringLiteral("no/such/dir/calls.log"))).isEmpty());
    }

    void findAndSave() {
        QTemporaryDir dir;
        press(QStringLiteral("Button2"));
        press(QStringLiteral("Button7"));
        press(QStringLiteral("Button12"));
        log->show();
        // Lower case on purpose: the search ignores case, and the selection checked next has the
        // spelling of the log.
        QVERIFY(log->find(QStringLiteral("surfacelock")));
        QCOMPARE(log->findChild<QPlainTextEdit*>()->textCursor().selectedText(), QStringLiteral("SurfaceLock"));
        // Round the end, and backwards.
        QVERIFY(log->find(QStringLiteral("press")));
        QVERIFY(log->find(QStringLiteral("press"), true));
        // ConsoleRead is not among the calls logged here, so even a search that wraps round must
        // report failure.
        QVERIFY(!log->find(QStringLiteral("ConsoleRead")));
        const QString path = dir.filePath(QStringLiteral("saved.txt"));
        QCOMPARE(log->saveAs(path), QString());
        QCOMPARE(fileText(path), shown().join('\n') + '\n');
        QVERIFY(!log->saveAs(dir.filePath(QStringLiteral("no/such/dir/saved.txt"))).isEmpty());
        // Through the menu, the file asked for.
        const QString chosen = dir.filePath(QStringLiteral("chosen.txt"));
        // Replaces the file dialog, which would otherwise wait for a user. The direct save and the
        // menu action must then write the same text.
        log->setFileChooser([&chosen](const QString&) { return chosen; });
        log->findChild<QAction*>(QStringLiteral("ActionSave"))->trigger();
        QCOMPARE(fileText(chosen), fileText(path));
    }

    // Beside the main window where there is room, within the screen always.
    void placedOnTheScreen() {
        // The main window is shown first, since the log window takes its place from it.
        form->show();
        log->show();
        const QRect area = log->screen()->availableGeometry();
        // The frame geometry includes the title bar and borders, so these must fit in the
        // available area too. The message prints both sizes for a failure on an unfamiliar screen.
        QVERIFY2(area.contains(log->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                                     .arg(log->frameGeometry().x())
                                                                     .arg(log->frameGeometry().y())
                                                                     .arg(log->frameGeometry().width())
                                                                     .arg(log->frameGeometry().height())
                                                                     .arg(area.width())
                                                                     .arg(area.height())));
    }

    void f12OpensAndCloses() {
        form->show();
        QVERIFY(!log->isVisible());
        QTest::keyClick(form.get(), Qt::Key_F12);
        QVERIFY(log->isVisible());
        // Sent to the log window, not to the form: once the log is open it may have the focus, so
        // both windows have to react to the key.
        QTest::keyClick(log.get(), Qt::Key_F12);
        QVERIFY(!log->isVisible());
    }
};

// Creates the application object that the widgets and the event loop in these tests need.
QTEST_MAIN(CallLogTest)
#include "tester_calllog_test.moc"
