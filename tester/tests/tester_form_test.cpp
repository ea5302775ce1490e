// The form's handlers against the recording stand-in library: the calls each
// button makes, the fields they keep, the error callback and the boxes, the
// test pattern and its safety, the mode listing and the colour-bar loop.
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QtTest>

#include "Checked.hpp"
#include "Random.hpp"
#include "UnitGUI.hpp"
#include "recording.hpp"

using Calls = std::vector<std::string>;
// QtTest passes table columns through QVariant, so the alias must be registered as a metatype
// before buttonCalls_data can add a Calls column. The macro has to stand at global scope, which is
// why it comes before the unnamed namespace.
Q_DECLARE_METATYPE(Calls)

namespace {

// What a box showed, and which button answered it.
struct Box {
    // Values are copied out of the message box while its runner is executing, so a test can
    // inspect them after the handler has returned without holding on to the QMessageBox itself.
    QString title, text;
    QMessageBox::Icon icon;
    QStringList buttons;
};

// Removes the mnemonic ampersands and sorts, so comparisons depend on neither keyboard shortcuts
// nor the layout order of the buttons. The sort is case-sensitive: "stop kick ass" and "OK" come
// back as "OK", "stop kick ass".
QStringList buttonTexts(const QMessageBox& box) {
    QStringList texts;
    for (QAbstractButton* b : box.buttons()) texts << b->text().remove(QLatin1Char('&'));
    texts.sort();
    return texts;
}

// The calls of one colour-bar frame.
Calls frameCalls(const std::string& surface, const std::string& console) {
    // Arguments are the handles as the log prints them, "0x33" for instance. The order is part of
    // the contract: the size is asked while the surface is locked, and the unlock comes before the
    // copy. Both size queries are expected even when the lock yields null, unlike after a null
    // lock from Button7.
    return {"SurfaceLock(" + surface + ")",
            "SurfaceWidth(" + surface + ")",
            "SurfaceHeight(" + surface + ")",
            "SurfaceUnlock(" + surface + ")",
            "SurfaceCopy(" + surface + "," + console + ")",
            "ConsoleUpdate(" + console + ")"};
}

// Appends whole copies of the sequence, so comparing with it checks the number of frames as well
// as the order within each one. Zero times gives an empty list.
Calls repeat(const Calls& calls, int times) {
    Calls out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), calls.begin(), calls.end());
    return out;
}

// Packs x modulo 256 into bits 16 to 23, y modulo 256 into bits 8 to 15 and the given blue into
// the low byte; x = 256, y = 1, blue = 5 gives 0x000105. Coordinates must not be negative and blue
// must stay within 0..255, or the bits of one channel would spill into another.
uint32_t patternPixel(int32_t x, int32_t y, uint32_t blue) {
    return uint32_t(x % 256) << 16 | uint32_t(y % 256) << 8 | blue;
}

}  // namespace

// Every test gets a new form, presses its buttons by object name and then compares the recorded
// calls, the form's state and the captured boxes. The recording library and the random generator
// are shared by the whole process, so init resets both before the form is built. A colour-bar run
// blocks inside the press that starts it; tests therefore arrange the stopping press beforehand,
// through a hook that queues it.
class FormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    // Filled in the order the boxes appear, by the runner that init installs. The same runner also
    // writes a "box:" entry into the call log, which is what places a box among the library calls.
    // A test that removes the runner gets no entries here.
    std::vector<Box> boxes;
    // Picks the button that answers a box; OK unless a test says otherwise.
    std::function<QAbstractButton*(QMessageBox&)> answer;

    // The name must be the object name of a child of the form: findChild returns null for an
    // unknown one, and press uses the result without checking it.
    QPushButton* button(const char* name) { return form->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // The click runs the handler synchronously, so the calls it made can be read on the next line.
    // For ButtonKickAss this means that the starting press returns only when the run has ended.
    void press(const char* name) { button(name)->click(); }
    QPlainTextEdit* memo() { return form->findChild<QPlainTextEdit*>(QStringLiteral("MemoConsoleModes")); }
    QSlider* slider(const char* name) { return form->findChild<QSlider*>(QString::fromLatin1(name)); }
    // Queues the function on the form's event loop instead of calling it at once. Hooks run in the
    // middle of a library call; a press queued from there happens when the colour-bar loop next
    // pumps events, as a user's click would. With the form as context object, Qt drops the call if
    // the form is destroyed first.
    void later(std::function<void()> f) { QMetaObject::invokeMethod(form.get(), std::move(f), Qt::QueuedConnection); }
    void pressLater(const char* name) {
        // Captures the pointer, not the characters, so the name must still exist when the event is
        // delivered. The callers pass string literals, which do.
        later([this, name] { press(name); });
    }

    // The usual start: console, format and a surface the size of the console.
    void prepare(int32_t width = 8, int32_t height = 4) {
        // The reported console size and the size of the buffer handed out by a lock are scripted
        // separately. Both are set to the same values here so that the surface created by Button6
        // matches its pixels.
        recording::setResult("ConsoleWidth", width);
        recording::setResult("ConsoleHeight", height);
        recording::setSurface(width, height);
        // Console, then format, then surface: Button6 passes the console's size and the stored
        // format handle to SurfaceCreate, so it must come last. With the default results the
        // handles are 0x11, 0x22 and 0x33, the values expected throughout these tests.
        for (const char* name : {"Button2", "Button3", "Button6"}) press(name);
        // Empties the log, so that a test's expected sequence starts after the preparation.
        recording::takeCalls();
    }

    // Calls `action` at the end of the frame-th ConsoleUpdate (1-based) of
    // a colour-bar run.
    void atFrame(std::map<int, std::function<void()>> actions) {
        // The count is shared by all copies of the hook, and the lambda can advance it without
        // being mutable. It counts ConsoleUpdate calls, not runs, so it continues across a nested
        // run. Setting another hook replaces this one, so all the actions of a test go into one
        // map.
        auto frames = std::make_shared<int>(0);
        recording::setHook([frames, actions = std::move(actions)](std::string_view op) {
            if (op != "ConsoleUpdate") return;
            auto it = actions.find(++*frames);
            if (it != actions.end()) it->second();
        });
    }

private slots:
    // The order matters: the recording is reset first, so the new form starts with an empty log
    // and default results. The generator is reseeded so that the blue noise of each test can be
    // predicted from the startup seed.
    void init() {
        recording::reset();
        nuvela::random::reseed(nuvela::random::kStartupSeed);
        boxes.clear();
        answer = nullptr;
        form = std::make_unique<TForm1>();
        // Replaces the modal loop, which would wait for a user. Each box is recorded first and
        // answered afterwards, so an answer function that looks at the boxes already finds the
        // current one. A test may leave the answer empty and gets OK.
        form->setBoxRunner([this](QMessageBox& box) -> QAbstractButton* {
            boxes.push_back({box.windowTitle(), box.text(), box.icon(), buttonTexts(box)});
            recording::note("box:" + box.text().toStdString());
            return answer ? answer(box) : box.button(QMessageBox::Ok);
        });
    }

    void cleanup() {
        // Hooks capture local variables of the test that has just ended. Removing the hook before
        // the form goes away keeps any library call made during destruction from reaching them.
        recording::setHook(nullptr);
        form.reset();
    }

    // The rows describe one rule: drop the directory, cut at the first dot, keep the first
    // character as it is and lower-case the rest. "MyTester.Exe" becomes "MyTester" and then
    // "Mytester", while "nuvela-tester" keeps its small n.
    void applicationTitle_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("program") << "/usr/bin/nuvela-tester"
                                 << "nuvela-tester";
        QTest::newRow("extension") << "C:/Tools/MyTester.Exe"
                                   << "Mytester";
        QTest::newRow("first dot") << "/x/a.b.c"
                                   << "a";
        QTest::newRow("capitals") << "NVL"
                                  << "Nvl";
        // A dot in a directory name must not end the title, so the directory has to be removed
        // before the first dot is looked for.
        QTest::newRow("dotted dir") << "/opt/v1.2/Run.me"
                                    << "Run";
    }
    void applicationTitle() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(titleFromExecutable(path), title);
    }

    void buttonCalls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<Calls>("expected");
        QTest::addColumn<QString>("refused");  // the operation the library refuses
        // One frame each: buttonCalls queues the stopping press during the first ConsoleUpdate, so
        // the run ends before a second lock.
        const Calls kick = frameCalls("0x0", "0x0");
        const Calls kickPrepared = frameCalls("0x33", "0x11");
        struct Row {
            const char* name;
            Calls fresh, prepared;
        };
        // The prepared column uses 0x11 for the console, 0x22 for the format and 0x33 for the
        // surface. Button6 asks the height before the width but passes the width first, hence
        // SurfaceCreate(8,4). Button9 works on memory alone and reaches the library in neither
        // state. Button18 stops at the first mode that is not valid, here index 0, since no modes
        // were set.
        const Row rows[] = {
            {"Button1", {"ErrorSetHandler(proc)"}, {"ErrorSetHandler(proc)"}},
            {"Button2", {"ConsoleCreate()"}, {"ConsoleCreate()"}},
            {"Button3", {"FormatCreate(32,0xFF0000,0xFF00,0xFF,0x0)"}, {"FormatCreate(32,0xFF0000,0xFF00,0xFF,0x0)"}},
            {"Button4", {"ConsoleOption(0x0,\"windowed output\")"}, {"ConsoleOption(0x11,\"windowed output\")"}},
            {"Button5", {"ConsoleOpen(0x0,\"Orvane example\",0x0,0)"}, {"ConsoleOpen(0x11,\"Orvane example\",0x22,0)"}},
            {"Button6",
             {"ConsoleHeight(0x0)", "ConsoleWidth(0x0)", "SurfaceCreate(0,0,0x0)"},
             {"ConsoleHeight(0x11)", "ConsoleWidth(0x11)", "SurfaceCreate(8,4,0x22)"}},
            // A lock that succeeds asks the size the buffer has.
            {"Button7", {"SurfaceLock(0x0)"}, {"SurfaceLock(0x33)", "SurfaceWidth(0x33)", "SurfaceHeight(0x33)"}},
            {"Button8", {"SurfaceWidth(0x0)", "SurfaceHeight(0x0)"}, {"SurfaceWidth(0x33)", "SurfaceHeight(0x33)"}},
            {"Button9", {}, {}},
            {"Button10", {"SurfaceUnlock(0x0)"}, {"SurfaceUnlock(0x33)"}},
            {"Button11", {"SurfaceCopy(0x0,0x0)"}, {"SurfaceCopy(0x33,0x11)"}},
            {"Button12", {"ConsoleUpdate(0x0)"}, {"ConsoleUpdate(0x11)"}},
            {"Button13", {"ConsoleKey(0x0)"}, {"ConsoleKey(0x11)"}},
            {"Button14", {"ConsoleClose(0x0)"}, {"ConsoleClose(0x11)"}},
            {"Button15", {"FormatDestroy(0x0)"}, {"FormatDestroy(0x22)"}},
            {"Button16", {"SurfaceDestroy(0x0)"}, {"SurfaceDestroy(0x33)"}},
            {"Button17", {"ConsoleDestroy(0x0)"}, {"ConsoleDestroy(0x11)"}},
            {"Button18", {"ConsoleMode(0x0,0)", "ModeValid(0x1000)"}, {"ConsoleMode(0x11,0)", "ModeValid(0x1000)"}},
            {"ButtonKickAss", kick, kickPrepared},
        };
        // Each button is tried twice, on a new form and after prepare, so both the zero handles
        // and the stored ones are checked.
        for (const Row& r : rows) {
            QTest::addRow("%s fresh", r.name) << r.name << false << r.fresh << QString();
            QTest::addRow("%s prepared", r.name) << r.name << true << r.prepared << QString();
        }
        // A locked surface is not destroyed; the tester's bookkeeping of that
        // costs no call.
        QTest::addRow("Button16 refused") << "Button16" << true << Calls{"SurfaceDestroy(0x33)"} << "SurfaceDestroy";
    }

    // One press, one exact sequence of calls: zero handles before anything was
    // created, the stored ones afterwards.
    void buttonCalls() {
        QFETCH(QString, name);
        QFETCH(bool, prepared);
        QFETCH(Calls, expected);
        QFETCH(QString, refused);
        if (prepared) {
            prepare();
        } else {
            // The recording library hands out its buffer even for a zero surface handle, as
            // patternPixels relies on. A fresh form must therefore be told explicitly that the
            // lock yields null; otherwise Button7 would go on to ask the size.
            recording::setSurface(0, 0);
            recording::setLockGivesNull(true);
        }
        // Without this hook the press below would not return, because the run ends only at a
        // second press. It is installed after prepare so that it counts the run's own updates.
        if (name == "ButtonKickAss") atFrame({{1, [this] { pressLater("ButtonKickAss"); }}});
        // Set after the preparation, so the refusal hits the press under test. No error callback
        // is installed here, which is why even the refused call shows no box.
        if (!refused.isEmpty()) recording::failOn(refused.toStdString());
        press(name.toLatin1().constData());
        QCOMPARE(recording::calls(), expected);
        QVERIFY(boxes.empty());
    }

    void setErrorHandlerInstallsTheCallbackEachTime() {
        press("Button1");
        press("Button1");
        QCOMPARE(recording::calls(), (Calls{"ErrorSetHandler(proc)", "ErrorSetHandler(proc)"}));
        // The log writes "proc" for the handler whatever its address, so the identity of the
        // function needs a check of its own.
        QVERIFY(recording::installedProcedure() == &ErrorCallback);
    }

    void handlesAndSizesAreStored() {
        // The three results differ from one another and from the defaults, and the surface is 5 x
        // 3 rather than square. A handle stored in the wrong field or a swapped width and height
        // would show up.
        recording::setResult("ConsoleCreate", 0x41);
        recording::setResult("FormatCreate", 0x42);
        recording::setResult("SurfaceCreate", 0x43);
        recording::setSurface(5, 3);
        // Button7 stores the pixel pointer and Button8 the two size fields; locking alone does not
        // fill the size fields.
        for (const char* name : {"Button2", "Button3", "Button6", "Button7", "Button8"}) press(name);
        const auto s = form->state();
        QCOMPARE(s.console, 0x41u);
        QCOMPARE(s.format, 0x42u);
        QCOMPARE(s.surface, 0x43u);
        QCOMPARE(s.pixels, recording::surfacePixels());
        QCOMPARE(s.surfaceWidth, 5);
        QCOMPARE(s.surfaceHeight, 3);
        QVERIFY(!s.kickAssRunning);
    }

    void shutdownLeavesTheFields() {
        prepare(6, 2);
        press("Button7");
        press("Button8");
        const auto before = form->state();
        // Unlock, close and the three destroys, in the order a user would go down the form. The
        // pixel pointer is expected to survive as well, so a non-null pointer in the state does
        // not mean that the surface is locked; that is what lock().held tells.
        for (const char* name : {"Button10", "Button14", "Button15", "Button16", "Button17"}) press(name);
        const auto after = form->state();
        QCOMPARE(after.console, before.console);
        QCOMPARE(after.format, before.format);
        QCOMPARE(after.surface, before.surface);
        QCOMPARE(after.pixels, before.pixels);
        QCOMPARE(after.surfaceWidth, 6);
        QCOMPARE(after.surfaceHeight, 2);
        // ...and the stale handles go to the library as they stand.
        recording::takeCalls();
        press("Button7");
        press("Button5");
        QCOMPARE(recording::calls(), (Calls{"SurfaceLock(0x33)", "SurfaceWidth(0x33)", "SurfaceHeight(0x33)",
                                            "ConsoleOpen(0x11,\"Orvane example\",0x22,0)"}));
    }

    void secondConsoleReplacesTheFirst() {
        // Queued results are handed out one per call. The second press stores 0x19 over 0x11, and
        // the option call must use the newer handle. The log also shows that the first console is
        // not destroyed on replacement.
        recording::queueResults("ConsoleCreate", {0x11, 0x19});
        press("Button2");
        press("Button2");
        press("Button4");
        QCOMPARE(recording::calls(),
                 (Calls{"ConsoleCreate()", "ConsoleCreate()", "ConsoleOption(0x19,\"windowed output\")"}));
    }

    void surfaceTakesTheConsoleSizeAsItStands() {
        // The sizes are asked anew at each press: the first takes 480 and 640 and creates 640 x
        // 480, the second takes 600 and 800 and creates 800 x 600. Neither console nor format was
        // created, so their handles are 0x0.
        recording::queueResults("ConsoleHeight", {480, 600});
        recording::queueResults("ConsoleWidth", {640, 800});
        press("Button6");
        press("Button6");
        QCOMPARE(recording::calls(), (Calls{"ConsoleHeight(0x0)", "ConsoleWidth(0x0)", "SurfaceCreate(640,480,0x0)",
                                            "ConsoleHeight(0x0)", "ConsoleWidth(0x0)", "SurfaceCreate(800,600,0x0)"}));
    }

    void consoleKeyShowsAMessageOnlyWhenAKeyWaits() {
        // Zero means that no key is waiting and must leave the form silent; the second result is
        // nonzero and brings up the box.
        recording::queueResults("ConsoleKey", {0, 27});
        press("Button13");
        QVERIFY(boxes.empty());
        press("Button13");
        QCOMPARE(boxes.size(), size_t{1});
        QCOMPARE(boxes[0].text, QStringLiteral("a console key was pressed"));
        // The leading colons select the free function. Unqualified, the name would mean this
        // class's test slot of the same name.
        QCOMPARE(boxes[0].title, ::applicationTitle());
        QCOMPARE(boxes[0].icon, QMessageBox::NoIcon);
        QCOMPARE(boxes[0].buttons, QStringList{"OK"});
    }

    void errorInsideACallForwardsThenShowsTheMessage() {
        press("Button1");
        // Without a count, failOn makes a single call fail. Each failure gets the next error
        // number, 0xE001 and then 0xE002, and the callback has to forward it before its box opens.
        // The failed lock must not be followed by size queries.
        recording::failOn("SurfaceLock");
        recording::failOn("ConsoleClose");
        press("Button7");
        press("Button14");
        QCOMPARE(recording::calls(),
                 (Calls{"ErrorSetHandler(proc)", "SurfaceLock(0x0)", "ErrorForward(0xE001)", "box:please shutdown nvl",
                        "ConsoleClose(0x0)", "ErrorForward(0xE002)", "box:please shutdown nvl"}));
        QCOMPARE(boxes[0].title, QStringLiteral("tester_form_test"));
        QCOMPARE(boxes[0].icon, QMessageBox::NoIcon);
        QCOMPARE(boxes[0].buttons, QStringList{"OK"});
    }

    void errorWithoutTheCallbackShowsNothing() {
        // Button1 was not pressed, so nothing is told about the failure: the handler itself
        // neither reports it nor makes a further call.
        recording::failOn("ConsoleUpdate");
        press("Button12");
        QCOMPARE(recording::calls(), Calls{"ConsoleUpdate(0x0)"});
        QVERIFY(boxes.empty());
    }

    // The real boxes, run modally: caption, icon, buttons, centring, width.
    void boxesAreModalAndCentred_data() {
        QTest::addColumn<bool>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("message") << false << "a console key was pressed";
        // Twenty characters repeated 40 times give 800, enough to force the label to wrap and put
        // the width limit to the test.
        QTest::newRow("long message") << false << QString("please shutdown nvl ").repeated(40);
        QTest::newRow("fault") << true << "Integer overflow";
    }
    void boxesAreModalAndCentred() {
        QFETCH(bool, fault);
        QFETCH(QString, text);
        // With no runner the form executes its boxes itself, modally. The recorded list stays
        // empty, so what the box looked like is collected in the local struct below.
        form->setBoxRunner(nullptr);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Looked at from inside the box's own event loop, answered, then checked.
        struct Seen {
            // The starting values are ones that the checks reject, so a box that was not seen, or
            // a label that was not found, cannot pass unnoticed.
            bool shown = false, modal = false;
            QRect screen, outer;
            QString title, text;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            qsizetype buttons = 0;
            int labelWidth = -1;
            int titleRoom = -1;
        } seen;
        // Tries again every 10 ms until a visible message box is the active modal widget. It is a
        // std::function rather than a plain lambda because it has to name itself when it re-arms
        // the timer.
        std::function<void()> look = [&] {
            auto box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) {
                QTimer::singleShot(10, this, look);
                return;
            }
            seen.shown = true;
            seen.modal = box->isModal();
            seen.screen = box->screen()->availableGeometry();
            seen.outer = box->frameGeometry();
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.buttons = box->buttons().size();
            // The text label is found by the object name Qt gives it inside a message box. If the
            // lookup fails, the width keeps its -1 and the check after the box fails.
            if (auto label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                seen.labelWidth = label->width();
            // The title bar's own font is not available to the test, so the title is measured in
            // the bold application font. A box 300 wide with a title of 100 leaves a room of 200,
            // above the 120 required.
            QFont bold = QApplication::font();
            bold.setBold(true);
            seen.titleRoom = box->width() - QFontMetrics(bold).horizontalAdvance(seen.title);
            // This click ends the modal loop and lets ShowFault or ShowMessage return, so
            // everything has to be read before it.
            box->button(QMessageBox::Ok)->click();
        };
        // The timer must be armed first: the call that shows the box blocks until the box is
        // answered, and only its inner event loop can run the look.
        QTimer::singleShot(0, this, look);
        if (fault)
            form->ShowFault(text);
        else
            form->ShowMessage(text);
        QVERIFY(seen.shown);
        QVERIFY(seen.modal);
        // Integer centres of an odd and an even extent can differ by one, hence the tolerance. The
        // comparison uses the frame geometry, with the window's decoration, against the screen
        // area that panels leave free.
        QVERIFY2(qAbs(seen.outer.center().x() - seen.screen.center().x()) <= 1,
                 qPrintable(QString("%1,%2 %3x%4")
                                .arg(seen.outer.x())
                                .arg(seen.outer.y())
                                .arg(seen.outer.width())
                                .arg(seen.outer.height())));
        QVERIFY(qAbs(seen.outer.center().y() - seen.screen.center().y()) <= 1);
        QCOMPARE(seen.title, QStringLiteral("tester_form_test"));
        QCOMPARE(seen.icon, fault ? QMessageBox::Critical : QMessageBox::NoIcon);
        // ShowFault ends its text with a full stop, so "Integer overflow" is displayed as "Integer
        // overflow."; ShowMessage shows the text unchanged.
        QCOMPARE(seen.text, fault ? text + "." : text);
        QCOMPARE(seen.buttons, 1);
        // The text's label wraps at half the screen's width.
        QVERIFY(seen.labelWidth > 0);
        QVERIFY(seen.labelWidth <= seen.screen.width() / 2);
        // Wide enough for its title in a title bar, beside the frame's buttons.
        QVERIFY2(seen.titleRoom >= 120, qPrintable(QString::number(seen.titleRoom)));
    }

    // -------------------------------------------------------------- pattern

    void patternPixels() {
        // A width above 256 makes the red ramp wrap within a row. The lock has to precede the
        // pattern, and the size query has to fill the fields that give its layout.
        recording::setSurface(300, 3);
        press("Button7");
        press("Button8");
        press("Button9");
        const uint32_t* p = recording::surfacePixels();
        // Replays the generator from the seed init used. The pattern takes one draw per pixel, row
        // by row, so the loops must run in the same order: 900 draws for 300 x 3.
        nuvela::random::reseed(nuvela::random::kStartupSeed);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 300; ++x) {
                const uint32_t blue = uint32_t(nuvela::random::rand(256));
                QCOMPARE(p[y * 300 + x], patternPixel(x, y, blue));
            }
        // The ramps repeat after 255.
        QCOMPARE(p[256] & 0xFFFF00u, p[0] & 0xFFFF00u);
        // Index 556 is x = 256 in row 1, where red is back at 0. Shifting without a mask also
        // shows that the top byte is zero.
        QCOMPARE(p[300 + 256] >> 16, 0u);
        QVERIFY(recording::surfaceGuardsIntact());
        QVERIFY(boxes.empty());
    }

    // The lock asks the size for its own limits but does not store it in the form's size fields.
    // Those are still zero without Button8, so the pattern has no pixels to visit although a 4 x 4
    // buffer is locked.
    void patternBeforeAnySizeQueryWritesNothing() {
        recording::setSurface(4, 4);
        press("Button7");
        press("Button9");
        for (int i = 0; i < 16; ++i) QCOMPARE(recording::surfacePixels()[i], 0u);
    }

    void patternIsTheSameInEveryRunOfTheProgram() {
        // Starts a separate program for each run, because only a new process shows that the
        // generator starts from the same seed. If it cannot be started the output is empty, which
        // the check below rejects before the comparison could pass on two empty results.
        auto run = [] {
            QProcess p;
            p.start(QStringLiteral(PATTERN_DUMP), {});
            p.waitForFinished(30000);
            return p.readAllStandardOutput();
        };
        const QByteArray first = run(), second = run();
        QVERIFY(!first.isEmpty());
        QCOMPARE(first, second);
        // The blue noise is noise: the first pixels differ in blue.
        const QList<QByteArray> words = first.trimmed().split(' ');
        QCOMPARE(words.size(), 4);
        QVERIFY(words[1] != words[2]);
    }

    // Where the pattern may write: only into the buffer still locked, and only
    // within the size it had when it was locked. Written or not, every pixel
    // of the layout the size fields give takes its draw, up to the one whose
    // index overflows.
    void patternSafety_data() {
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<int>("lockWidth");
        QTest::addColumn<int>("lockHeight");
        QTest::addColumn<int>("fieldWidth");  // what "get surface dimension" reports
        QTest::addColumn<int>("fieldHeight");
        QTest::addColumn<int>("written");   // pixels of the lock's buffer that change
        QTest::addColumn<qint64>("draws");  // how far the generator moves on
        QTest::addColumn<bool>("overflow");
        QTest::addColumn<QString>("refused");  // the operation the library refuses
        const QStringList usual = {"Button7", "Button8", "Button9"};
        const QStringList destroyed = {"Button7", "Button8", "Button16", "Button9"};
        // The number of pixels whose index fits into int32_t: indices 0 to 2147483647. A layout of
        // 65536 x 32768 has exactly that many and succeeds. With one more row the next index
        // overflows after its draw was taken, giving this number plus one.
        const qint64 firstOverflowing = qint64{1} << 31;
        struct Row {
            const char* tag;
            QStringList presses;
            int lockWidth, lockHeight, fieldWidth, fieldHeight, written;
            qint64 draws;
            bool overflow;
            QString refused;
        };
        // Without a lock nothing is drawn at all, whereas after an unlock all 16 draws are taken
        // and nothing is written. With 4 x 3 locked and stale fields of 10 x 10, 100 draws are
        // taken but only indices 0 to 11 written. A refused destroy leaves the surface locked, so
        // the pattern still writes. INT32_MIN overflows when one is subtracted: the height at
        // once, the width only when a row starts, so zero rows with that width raise nothing.
        const Row rows[] = {
            {"no lock", {"Button8", "Button9"}, 4, 4, 4, 4, 0, 0, false, {}},
            {"locked", usual, 4, 4, 4, 4, 16, 16, false, {}},
            {"unlocked", {"Button7", "Button8", "Button10", "Button9"}, 4, 4, 4, 4, 0, 16, false, {}},
            {"destroyed", destroyed, 4, 4, 4, 4, 0, 16, false, {}},
            {"destroy refused", destroyed, 4, 4, 4, 4, 16, 16, false, "SurfaceDestroy"},
            {"unlocked and locked again",
             {"Button7", "Button8", "Button10", "Button7", "Button9"},
             4,
             4,
             4,
             4,
             16,
             16,
             false,
             {}},
            {"stale size larger", usual, 4, 3, 10, 10, 12, 100, false, {}},
            {"stale size smaller", usual, 4, 3, 2, 2, 4, 4, false, {}},
            {"negative size", usual, 4, 3, -5, 3, 0, 0, false, {}},
            {"last index INT32_MAX", usual, 4, 4, 65536, 32768, 16, firstOverflowing, false, {}},
            {"overflow", usual, 4, 4, 65536, 32769, 16, firstOverflowing + 1, true, {}},
            {"overflow in a product", usual, 4, 4, 0x7FFFFFFF, 3, 16, firstOverflowing + 1, true, {}},
            // The loop's own bounds: height - 1, and width - 1 as a row starts.
            {"width INT32_MIN", usual, 4, 4, INT32_MIN, 4, 0, 0, true, {}},
            {"height INT32_MIN", usual, 4, 4, 4, INT32_MIN, 0, 0, true, {}},
            {"width INT32_MIN without rows", usual, 4, 4, INT32_MIN, 0, 0, 0, false, {}},
        };
        for (const Row& r : rows)
            QTest::newRow(r.tag) << r.presses << r.lockWidth << r.lockHeight << r.fieldWidth << r.fieldHeight
                                 << r.written << r.draws << r.overflow << r.refused;
    }
    void patternSafety() {
        QFETCH(QStringList, presses);
        QFETCH(int, lockWidth);
        QFETCH(int, lockHeight);
        QFETCH(int, fieldWidth);
        QFETCH(int, fieldHeight);
        QFETCH(int, written);
        QFETCH(qint64, draws);
        QFETCH(bool, overflow);
        QFETCH(QString, refused);
        recording::setSurface(lockWidth, lockHeight);
        // The lock's own queries see the real size, the dimension button the
        // scripted one.
        recording::queueResults("SurfaceWidth", {lockWidth, fieldWidth});
        recording::queueResults("SurfaceHeight", {lockHeight, fieldHeight});
        // This tests the first element of the list, not a text prefix. With no lock ahead of it,
        // the query of Button8 is the first one made, so the field's size has to come first.
        if (!presses.startsWith("Button7")) {
            recording::queueResults("SurfaceWidth", {fieldWidth});
            recording::queueResults("SurfaceHeight", {fieldHeight});
        }
        if (!refused.isEmpty()) recording::failOn(refused.toStdString());
        for (const QString& p : presses) press(p.toLatin1().constData());
        // The generator's position cannot be read directly, so it is compared through its next
        // eight values; a single value out of 256 could agree by chance. The values after the
        // pattern must be taken before the reseed below.
        const auto next = [] {
            std::vector<int32_t> v;
            for (int i = 0; i < 8; ++i) v.push_back(nuvela::random::rand(256));
            return v;
        };
        const std::vector<int32_t> after = next();
        nuvela::random::reseed(nuvela::random::kStartupSeed);
        nuvela::random::skip(uint64_t(draws));
        QCOMPARE(after, next());

        const uint32_t* pixels = recording::surfacePixels();
        // The position check used up draws, so the generator returns to the seed before the pixels
        // are replayed.
        nuvela::random::reseed(nuvela::random::kStartupSeed);
        for (int i = 0; i < lockWidth * lockHeight; ++i) {
            if (i < written) {
                // The buffer is filled by linear index, but the colours follow the layout of the
                // size fields: with a field width of 10, index 11 is x = 1, y = 1. The rows with a
                // zero or negative layout have no written pixels, so they do not reach this
                // division.
                const int32_t x = i % fieldWidth, y = i / fieldWidth;
                QCOMPARE(pixels[i], patternPixel(x, y, uint32_t(nuvela::random::rand(256))));
            } else {
                QCOMPARE(pixels[i], 0u);
            }
        }
        QVERIFY(recording::surfaceGuardsIntact());
        if (overflow) {
            // The overflow ends the pattern with a single box, and the pixels written before it
            // stay, as the loop above has just checked.
            QCOMPARE(boxes.size(), size_t{1});
            QCOMPARE(boxes[0].text, QStringLiteral("Integer overflow."));
            QCOMPARE(boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(boxes[0].title, QStringLiteral("tester_form_test"));
        } else {
            QVERIFY(boxes.empty());
        }
    }

    // ---------------------------------------------------------- mode listing

    void modeListing_data() {
        using Mode = recording::Mode;
        QTest::addColumn<std::vector<Mode>>("modes");
        QTest::addColumn<QString>("listing");
        // The initializers are the bits, the direct-colour flag, then the red, green, blue and
        // alpha masks. Masks are listed as eight upper-case hex digits, and an alpha mask of zero
        // is left out.
        QTest::newRow("32-bit") << std::vector<Mode>{{32, 1, 0xFF0000, 0xFF00, 0xFF, 0}}
                                << "[console modes]\n32,0x00FF0000,0x0000FF00,0x000000FF";
        // With the flag at 0 only the bit depth is listed; the masks are not shown.
        QTest::newRow("8-bit indexed") << std::vector<Mode>{{8, 0, 0, 0, 0, 0}} << "[console modes]\n8";
        QTest::newRow("alpha") << std::vector<Mode>{{32, 1, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}}
                               << "[console modes]\n32,0x00FF0000,0x0000FF00,0x000000FF,0xFF000000";
        // Masks with the top bit set must be printed as unsigned values.
        QTest::newRow("16-bit and masks above 2^31")
            << std::vector<Mode>{{16, 1, 0xF800, 0x7E0, 0x1F, 0}, {32, 1, 0xFF000000, 0xFF0000, 0xFF00, 0xFF}}
            << "[console modes]\n16,0x0000F800,0x000007E0,0x0000001F\n32,0xFF000000,0x00FF0000,0x0000FF00,0x000000FF";
        // With no modes, the message takes the place of the heading too.
        QTest::newRow("empty") << std::vector<Mode>{} << "[console mode list is not available]";
    }
    void modeListing() {
        QFETCH(std::vector<recording::Mode>, modes);
        QFETCH(QString, listing);
        recording::setModes(modes);
        press("Button18");
        QCOMPARE(memo()->toPlainText(), listing);
        // A second listing is appended below the first with a single line break, so a listing
        // itself leaves no break at its end.
        press("Button18");
        QCOMPARE(memo()->toPlainText(), listing + "\n" + listing);
    }

    void modeQueriesInOrder() {
        // One mode for each path: indexed, direct without alpha and direct with alpha. Mode i has
        // the handle 0x1000 + i and its format 0x2000 + i. The alpha mask is asked first to choose
        // the form of the line, and asked again at the end when it is nonzero, so 0x2002 shows two
        // such queries and 0x2001 one. The listing ends when mode 3 is reported invalid.
        recording::setModes(
            {{8, 0, 0, 0, 0, 0}, {32, 1, 0xFF0000, 0xFF00, 0xFF, 0}, {32, 1, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}});
        press("Button2");
        recording::takeCalls();
        press("Button18");
        QCOMPARE(recording::calls(),
                 (Calls{"ConsoleMode(0x11,0)",     "ModeValid(0x1000)",      "ModeFormat(0x1000)",
                        "FormatDirect(0x2000)",    "FormatBits(0x2000)",     "ConsoleMode(0x11,1)",
                        "ModeValid(0x1001)",       "ModeFormat(0x1001)",     "FormatDirect(0x2001)",
                        "FormatAlphaMask(0x2001)", "FormatBits(0x2001)",     "FormatRedMask(0x2001)",
                        "FormatGreenMask(0x2001)", "FormatBlueMask(0x2001)", "ConsoleMode(0x11,2)",
                        "ModeValid(0x1002)",       "ModeFormat(0x1002)",     "FormatDirect(0x2002)",
                        "FormatAlphaMask(0x2002)", "FormatBits(0x2002)",     "FormatRedMask(0x2002)",
                        "FormatGreenMask(0x2002)", "FormatBlueMask(0x2002)", "FormatAlphaMask(0x2002)",
                        "ConsoleMode(0x11,3)",     "ModeValid(0x1003)"}));
    }

    // What the user typed stays; a listing after a final line break fills the
    // empty last line, as the platform's memo does, rather than leave it blank.
    void memoKeepsWhatTheUserTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("listed");
        // With or without a final break the result is the same: a break is added when the last
        // line has text, and an empty last line is filled. After two breaks, one blank line
        // therefore remains.
        QTest::newRow("a line") << "my notes"
                                << "my notes\n[console modes]\n8";
        QTest::newRow("a line and a break") << "my notes\n"
                                            << "my notes\n[console modes]\n8";
        QTest::newRow("two breaks") << "my notes\n\n"
                                    << "my notes\n\n[console modes]\n8";
        QTest::newRow("a break alone") << "\n"
                                       << "\n[console modes]\n8";
    }
    void memoKeepsWhatTheUserTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, listed);
        memo()->setPlainText(typed);
        recording::setModes({{8, 0, 0, 0, 0, 0}});
        press("Button18");
        QCOMPARE(memo()->toPlainText(), listed);
    }

    // ----------------------------------------------------------- colour bars

    void runDrawsShowsAndStopsAfterTheFrameShown() {
        prepare(8, 4);
        // A failed check inside a lambda returns from that lambda alone, not from the test. This
        // flag shows that the queued part ran to its end.
        bool checked = false;
        atFrame({{3, [&] {
                      QCOMPARE(button("ButtonKickAss")->text(), QStringLiteral("stop kick ass"));
                      QVERIFY(form->state().kickAssRunning);
                      later([&] {
                          press("ButtonKickAss");
                          // The caption changes at once; no frame follows.
                          QCOMPARE(button("ButtonKickAss")->text(), QStringLiteral("start kick ass"));
                          QVERIFY(!form->state().kickAssRunning);
                          checked = true;
                      });
                  }}});
        press("ButtonKickAss");
        QVERIFY(checked);
        // The stop was queued during the third update and carried out in the pump after it, so
        // there are exactly three complete frames.
        QCOMPARE(recording::calls(), repeat(frameCalls("0x33", "0x11"), 3));
        QCOMPARE(button("ButtonKickAss")->text(), QStringLiteral("start kick ass"));
        QVERIFY(!form->state().kickAssRunning);
        QVERIFY(!form->lock().held);
        QVERIFY(recording::surfaceGuardsIntact());
    }

    // Frames follow the phases and the trackbars as they stand at each frame;
    // with the noise at 1 they are exact.
    void framesFollowPhasesAndTrackbars() {
        prepare(13, 7);
        for (const char* name : {"TrackBarRed", "TrackBarGreen", "TrackBarBlue"}) slider(name)->setValue(1);
        std::vector<std::vector<uint32_t>> shown;
        // At the unlock the frame is fully drawn and not yet overwritten by the next one, so its
        // 91 pixels are copied here. The slider change queued at the second frame takes effect in
        // the pump after it and is first seen in the third.
        recording::setHook([&](std::string_view op) {
            if (op != "SurfaceUnlock") return;
            const uint32_t* p = recording::surfacePixels();
            shown.emplace_back(p, p + 13 * 7);
            if (shown.size() == 2) later([this] { slider("TrackBarGreen2")->setValue(100); });
            if (shown.size() == 3) pressLater("ButtonKickAss");
        });
        press("ButtonKickAss");
        QCOMPARE(shown.size(), size_t{3});
        // The phases start at zero and advance after each frame, so the third is drawn with 0.14,
        // 0.22 and 0.26. They are summed step by step, like a running phase, because the frames
        // are compared bit for bit.
        double pR = 0, pG = 0, pB = 0;
        for (size_t frame = 0; frame < 3; ++frame) {
            std::vector<uint32_t> expected(13 * 7);
            const int32_t green = frame == 2 ? 100 : 256;
            nuvela::renderColorBars(expected.data(), 13, 7, {256, green, 256, 1, 1, 1, pR, pG, pB});
            QVERIFY2(shown[frame] == expected, qPrintable(QString("frame %1").arg(frame)));
            pR += 0.07;
            pG += 0.11;
            pB += 0.13;
        }
    }

    void nullLockStillUnlocksCopiesUpdatesAndPumps() {
        prepare(4, 4);
        // Set after prepare so that the surface exists and its handle is stored; only the lock
        // fails to give pixels. The run must keep its full sequence of calls and leave the buffer
        // untouched.
        recording::setLockGivesNull(true);
        atFrame({{2, [this] { pressLater("ButtonKickAss"); }}});
        press("ButtonKickAss");
        QCOMPARE(recording::calls(), repeat(frameCalls("0x33", "0x11"), 2));
        for (int i = 0; i < 16; ++i) QCOMPARE(recording::surfacePixels()[i], 0u);
    }

    // A frame without pixels runs no pixel loop at all, so no division by a
    // zero quotient takes place; only forming the loop's bounds can overflow.
    void emptySurfaceRunsNoPixelLoop_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("overflow");
        QTest::newRow("width 0") << 0 << 5 << false;
        QTest::newRow("height 0") << 5 << 0 << false;
        QTest::newRow("negative") << -3 << 5 << false;
        QTest::newRow("width INT32_MIN") << INT32_MIN << 5 << true;
        // The width is 0, so there would be no pixel to draw, yet forming height - 1 overflows
        // before any column is considered. The next row is the opposite case: with no rows, width
        // - 1 is not formed.
        QTest::newRow("height INT32_MIN") << 0 << INT32_MIN << true;
        QTest::newRow("width INT32_MIN without rows") << INT32_MIN << 0 << false;
    }
    void emptySurfaceRunsNoPixelLoop() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, overflow);
        prepare(4, 4);
        // Overrides the reported size after the surface was prepared. The buffer remains 4 x 4, so
        // any stray write would show in the 16 pixels checked below.
        recording::setResult("SurfaceWidth", width);
        recording::setResult("SurfaceHeight", height);
        int rendered = 0;
        // Counts and then passes on to the real renderer, which distinguishes a frame that was
        // handed over and drew nothing from one that faulted beforehand.
        form->setFrameRenderer([&](uint32_t* p, int32_t w, int32_t h, const nuvela::ColorBarParams& params) {
            ++rendered;
            nuvela::renderColorBars(p, w, h, params);
        });
        atFrame({{2, [this] { pressLater("ButtonKickAss"); }}});
        press("ButtonKickAss");
        for (int i = 0; i < 16; ++i) QCOMPARE(recording::surfacePixels()[i], 0u);
        if (!overflow) {
            QCOMPARE(recording::calls(), repeat(frameCalls("0x33", "0x11"), 2));
            QCOMPARE(rendered, 2);  // handed over, and the frame itself does nothing
            QVERIFY(boxes.empty());
            return;
        }
        // The first frame faults before its pixel loop: still locked, still
        // running, until the next press stops it.
        QCOMPARE(recording::calls(),
                 (Calls{"SurfaceLock(0x33)", "SurfaceWidth(0x33)", "SurfaceHeight(0x33)", "box:Integer overflow."}));
        QCOMPARE(rendered, 0);
        QVERIFY(form->state().kickAssRunning);
        QVERIFY(form->lock().held);
    }

    void patternDuringARunWritesNothing() {
        prepare(8, 2);
        std::vector<uint32_t> afterFrame;
        // The frame is already unlocked when the queued presses run, so Button9 finds no locked
        // buffer. It is queued ahead of the stop and both are handled in the same pump, before
        // another frame could overwrite what it wrote.
        atFrame({{1, [&] {
                      const uint32_t* p = recording::surfacePixels();
                      afterFrame.assign(p, p + 16);
                      pressLater("Button9");
                      pressLater("ButtonKickAss");
                  }}});
        press("ButtonKickAss");
        const uint32_t* p = recording::surfacePixels();
        QVERIFY(std::equal(afterFrame.begin(), afterFrame.end(), p));
    }

    void stopAndStartInOnePumpNestsANewRun() {
        prepare(4, 2);
        int depthSeen = 0;
        // Frames 1 and 2 belong to the first run. The second queued press starts a new run inside
        // the first one's pump, and it draws frames 3 and 4. When it is stopped, control returns
        // to the outer run, which finds the flag cleared and draws nothing more: four frames in
        // all.
        atFrame({{2,
                  [this] {
                      pressLater("ButtonKickAss");  // stop
                      pressLater("ButtonKickAss");  // start again, inside this pump
                  }},
                 {4, [&] {
                      depthSeen = 1;
                      pressLater("ButtonKickAss");  // stops the new run; the old one ends too
                  }}});
        press("ButtonKickAss");
        QCOMPARE(depthSeen, 1);
        QCOMPARE(recording::calls(), repeat(frameCalls("0x33", "0x11"), 4));
        QVERIFY(!form->state().kickAssRunning);
        QCOMPARE(button("ButtonKickAss")->text(), QStringLiteral("start kick ass"));
    }

    void faultInAFrameLeavesTheRunFlaggedAndLocked() {
        prepare(4, 2);
        int frames = 0;
        // The first frame completes; the second throws while the surface is locked. The log
        // therefore ends with a lock, two size queries and the box, without unlock, copy or
        // update. The press still returns normally, because the form turns the exception into the
        // box.
        form->setFrameRenderer([&](uint32_t*, int32_t, int32_t, const nuvela::ColorBarParams&) {
            if (++frames == 2) throw nuvela::Fault(nuvela::FaultKind::IntegerOverflow);
        });
        press("ButtonKickAss");
        Calls expected = frameCalls("0x33", "0x11");
        expected.insert(expected.end(),
                        {"SurfaceLock(0x33)", "SurfaceWidth(0x33)", "SurfaceHeight(0x33)", "box:Integer overflow."});
        QCOMPARE(recording::calls(), expected);
        QCOMPARE(boxes.back().icon, QMessageBox::Critical);
        QVERIFY(form->state().kickAssRunning);
        QCOMPARE(button("ButtonKickAss")->text(), QStringLiteral("stop kick ass"));
        QVERIFY(form->lock().held);
        // The next press takes the stop path and starts nothing.
        recording::takeCalls();
        // The flag decides which way the button goes. Since the fault left it set, this press
        // clears it without a library call, and a further press would be needed to start again.
        press("ButtonKickAss");
        QVERIFY(recording::calls().empty());
        QVERIFY(!form->state().kickAssRunning);
        QCOMPARE(button("ButtonKickAss")->text(), QStringLiteral("start kick ass"));
    }

    void faultOfAnotherHandlerDuringARunIsShownAndTheRunGoesOn() {
        prepare(4, 2);
        recording::queueResults("SurfaceWidth", {4});  // the first frame's size query
        atFrame({{1,
                  [this] {
                      // The first pair, 4 and 2, answers the lock of Button7; the second,
                      // 2147483647 and 3, goes into the size fields through Button8. Button9 then
                      // runs past the last int32_t index, while its writes stay within the eight
                      // pixels that were locked.
                      recording::queueResults("SurfaceWidth", {4, 0x7FFFFFFF});
                      recording::queueResults("SurfaceHeight", {2, 3});
                      pressLater("Button7");  // fails: the frame unlocked, so this locks anew
                      pressLater("Button8");
                      pressLater("Button9");  // overflows
                  }},
                 {3, [this] { pressLater("ButtonKickAss"); }}});
        press("ButtonKickAss");
        QCOMPARE(boxes.size(), size_t{1});
        QCOMPARE(boxes[0].text, QStringLiteral("Integer overflow."));
        QVERIFY(!form->state().kickAssRunning);
    }

    void closingDuringARunWaitsForTheStop() {
        prepare(4, 2);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        bool visibleAfterClose = false;
        // The close request arrives after frame 2, and the window must still be visible two frames
        // later. Only the stop at frame 4 lets the press return, and the window is hidden by then.
        atFrame({{2, [this] { later([this] { form->close(); }); }}, {4, [&] {
                                                                         visibleAfterClose = form->isVisible();
                                                                         pressLater("ButtonKickAss");
                                                                     }}});
        press("ButtonKickAss");
        QVERIFY(visibleAfterClose);
        QCOMPARE(recording::calls(), repeat(frameCalls("0x33", "0x11"), 4));
        // The run is over: the remembered close is carried out.
        QVERIFY(!form->isVisible());
    }

    void closingWithoutARunClosesAndCallsNothing() {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // With no run in progress the close is accepted immediately, and the form does not release
        // anything in the library on its way out.
        QVERIFY(form->close());
        QVERIFY(!form->isVisible());
        QVERIFY(recording::calls().empty());
    }

    // A library failing on every frame: each box of the callback offers a way
    // to stop the run, which ends after the frame in hand.
    void errorBoxOffersToStopTheRun() {
        prepare(4, 2);
        press("Button1");
        recording::takeCalls();
        // A count of -1 makes every call fail, not just the next one. The callback was installed
        // and the log emptied before this, so the first error number is 0xE001 and the sequence
        // starts with the run.
        recording::failOn("SurfaceCopy", -1);
        recording::failOn("ConsoleUpdate", -1);
        int offered = 0;
        answer = [&](QMessageBox& box) -> QAbstractButton* {
            for (QAbstractButton* b : box.buttons())
                if (b->text() == "stop kick ass" && ++offered == 3) return b;
            return box.button(QMessageBox::Ok);
        };
        press("ButtonKickAss");
        Calls expected;
        // Each frame adds ten entries: five calls up to the copy, its forward and box, then the
        // update with its own forward and box. Frame 0 has the errors 0xE001 and 0xE002, frame 1
        // has 0xE003 and 0xE004. The update of the second frame is expected although the stop was
        // chosen just before it.
        for (int f = 0; f < 2; ++f) {
            const Calls start = {"SurfaceLock(0x33)", "SurfaceWidth(0x33)", "SurfaceHeight(0x33)",
                                 "SurfaceUnlock(0x33)", "SurfaceCopy(0x33,0x11)"};
            expected.insert(expected.end(), start.begin(), start.end());
            expected.insert(expected.end(),
                            {"ErrorForward(0xE00" + std::to_string(2 * f + 1) + ")", "box:please shutdown nvl",
                             "ConsoleUpdate(0x11)", "ErrorForward(0xE00" + std::to_string(2 * f + 2) + ")",
                             "box:please shutdown nvl"});
        }
        QCOMPARE(Calls(recording::calls().begin(), recording::calls().begin() + 20), expected);
        QCOMPARE(offered, 3);  // stopped at the second frame's copy
        QCOMPARE(recording::calls().size(), size_t{20});
        QVERIFY(!form->state().kickAssRunning);
        // After the stop, the update's box no longer offers it.
        QCOMPARE(boxes.size(), size_t{4});
        QCOMPARE(boxes[2].buttons, (QStringList{"OK", "stop kick ass"}));
        QCOMPARE(boxes[3].buttons, QStringList{"OK"});
    }
};

// Supplies the main function with a QApplication, which the widgets need. Because the class with
// Q_OBJECT is defined in a source file, its generated moc code has to be included after it.
QTEST_MAIN(FormTest)
#include "tester_form_test.moc"
