// The colour-bar loop with the real library, acted on from inside its event
// pump: objects destroyed or closed under a running loop, a nested run, a
// close request during a run, and the way out of a storm of error boxes.
#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "UnitGUI.hpp"
#include "nvl_internal.h"
#include "support.hpp"

using namespace reliability;

namespace {

const QString kStart = QStringLiteral("start kick ass");
const QString kStop = QStringLiteral("stop kick ass");

using Ops = std::vector<std::string>;

class NestedLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NvlInternal_LiveObjects(), 0);
        reports().clear();
        setReportPump(0);
        form = std::make_unique<TForm1>();
        form->show();
        QCoreApplication::processEvents();
    }

    void TearDown() override {
        {
            QuietReports quiet(nullptr);
            const TForm1::State s = form->state();
            SurfaceUnlock(s.surface);
            SurfaceDestroy(s.surface);
            FormatDestroy(s.format);
            ConsoleDestroy(s.console);
        }
        form.reset();
        ErrorSetHandler(nullptr);
        EXPECT_EQ(NvlInternal_LiveObjects(), 0);
    }

    void press(const char* name) { formButton(*form, name)->click(); }
    QString caption() { return formButton(*form, "ButtonKickAss")->text(); }

    // The typical run up to a surface of the console's size; every report goes
    // to the recorder and on to the form's own callback.
    void prepare() {
        ErrorSetHandler(ReportAndForward);
        for (const char* name : {"Button2", "Button3", "Button4", "Button5", "Button6"}) press(name);
        ASSERT_TRUE(reports().empty()) << reports().front().text;
        ASSERT_GT(form->state().surface, 0u);
    }

    // Runs the colour bars until a pump action stops them. Boxes are answered
    // with OK unless onBox is given; each box's buttons are kept.
    void run(std::function<void(int)> onPump, std::function<void(QMessageBox&)> onBox = {}) {
        if (!onBox) onBox = [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); };
        PumpDriver driver(
            [&](QMessageBox& box) {
                boxes.push_back(buttonTexts(box));
                texts.push_back(box.text());
                onBox(box);
            },
            onPump);
        driver.start();
        press("ButtonKickAss");
        driver.stop();
        pumps = driver.pumps();
    }

    static Ops opsAt(int pump) {
        Ops ops;
        for (const Report& r : reports())
            if (r.pump == pump) ops.push_back(r.operation);
        return ops;
    }

    std::vector<uint32_t> shown() {
        const ConsoleHandle console = form->state().console;
        std::vector<uint32_t> frame(size_t(ConsoleWidth(console)) * size_t(ConsoleHeight(console)));
        frame.resize(size_t(NvlInternal_ShownFrame(console, frame.data(), int32_t(frame.size()))));
        return frame;
    }

    std::unique_ptr<TForm1> form;
    std::vector<QStringList> boxes;
    QStringList texts;
    int pumps = 0;
};

const QStringList kOfferingStop{QStringLiteral("OK"), kStop};

TEST_F(NestedLoop, DestroyingTheSurfaceLeavesFramesThatReportEveryUseOfIt) {
    prepare();
    const int32_t live = NvlInternal_LiveObjects();
    run([&](int pump) {
        if (pump == 2) press("Button16");
        if (pump == 5) press("ButtonKickAss");
    });
    EXPECT_EQ(pumps, 5);
    // The destroy itself is sound (the frame had unlocked); each later frame
    // reports each use of the dead handle once, and the loop goes on.
    EXPECT_EQ(opsAt(0), Ops{});
    EXPECT_EQ(opsAt(1), Ops{});
    const Ops deadSurface{"SurfaceLock", "SurfaceWidth", "SurfaceHeight", "SurfaceUnlock", "SurfaceCopy"};
    for (int pump = 2; pump <= 4; ++pump) EXPECT_EQ(opsAt(pump), deadSurface) << "frame " << pump + 1;
    EXPECT_EQ(reports().size(), 15u);
    ASSERT_EQ(boxes.size(), 15u);
    for (const QStringList& b : boxes) EXPECT_EQ(b, kOfferingStop);
    const TForm1::State s = form->state();
    EXPECT_EQ(s.pixels, nullptr);
    EXPECT_EQ(s.surfaceWidth, 0);
    EXPECT_EQ(s.surfaceHeight, 0);
    EXPECT_FALSE(s.kickAssRunning);
    EXPECT_FALSE(form->lock().held);
    EXPECT_EQ(NvlInternal_LiveObjects(), live - 1);
    EXPECT_EQ(caption(), kStart);
}

// The library refuses to destroy a surface that is locked: it stays locked,
// so the pattern still goes into it and on to the console.
TEST_F(NestedLoop, DestroyRefusedWhileLockedLeavesThePatternWritable) {
    prepare();
    const int32_t live = NvlInternal_LiveObjects();
    std::vector<uint32_t> pattern;
    run([&](int pump) {
        if (pump == 2) {
            for (const char* name : {"Button7", "Button8", "Button16", "Button9", "Button10", "Button11", "Button12"})
                press(name);
            pattern = shown();
        }
        if (pump == 3) press("ButtonKickAss");
    });
    EXPECT_EQ(opsAt(2), Ops{"SurfaceDestroy"});
    EXPECT_EQ(reports().size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], kOfferingStop);
    EXPECT_EQ(NvlInternal_LiveObjects(), live);
    const TForm1::State s = form->state();
    ASSERT_GT(s.surfaceWidth, 256);
    ASSERT_EQ(pattern.size(), size_t(s.surfaceWidth) * size_t(s.surfaceHeight));
    // The red and green ramps of the pattern, not the last frame's bars.
    int64_t off = 0;
    for (int32_t y = 0; y < s.surfaceHeight; ++y)
        for (int32_t x = 0; x < s.surfaceWidth; ++x)
            off += (pattern[size_t(y) * size_t(s.surfaceWidth) + size_t(x)] >> 8) != uint32_t(x % 256 << 8 | y % 256);
    EXPECT_EQ(off, 0);
    EXPECT_FALSE(form->lock().held);
}

TEST_F(NestedLoop, DestroyingTheConsoleLeavesFramesDrawnButNotShown) {
    prepare();
    const int32_t live = NvlInternal_LiveObjects();
    run([&](int pump) {
        if (pump == 2) press("Button17");
        if (pump == 5) press("ButtonKickAss");
    });
    EXPECT_EQ(pumps, 5);
    EXPECT_EQ(opsAt(1), Ops{});
    for (int pump = 2; pump <= 4; ++pump)
        EXPECT_EQ(opsAt(pump), (Ops{"SurfaceCopy", "ConsoleUpdate"})) << "frame " << pump + 1;
    EXPECT_EQ(reports().size(), 6u);
    EXPECT_EQ(boxes.size(), 6u);
    EXPECT_EQ(NvlInternal_LiveObjects(), live - 1);
    // The surface lives on, unlocked, with the last frame's bars in it.
    EXPECT_FALSE(form->lock().held);
    QuietReports quiet(ReportAndForward);
    const SurfaceHandle surface = form->state().surface;
    const auto* pixels = static_cast<const uint32_t*>(SurfaceLock(surface));
    ASSERT_NE(pixels, nullptr);
    const int64_t count = int64_t{SurfaceWidth(surface)} * SurfaceHeight(surface);
    EXPECT_TRUE(std::any_of(pixels, pixels + count, [](uint32_t p) { return p != 0; }));
    EXPECT_TRUE(std::all_of(pixels, pixels + count, [](uint32_t p) { return p <= 0xFFFFFF; }));
    SurfaceUnlock(surface);
    EXPECT_EQ(quiet.reports(), 0);
}

TEST_F(NestedLoop, DestroyingTheFormatThenClosingTheConsole) {
    prepare();
    run([&](int pump) {
        if (pump == 2) press("Button15");
        if (pump == 3) press("Button14");
        if (pump == 5) press("ButtonKickAss");
    });
    EXPECT_EQ(pumps, 5);
    // The surface and the console keep their own copy of the format.
    EXPECT_EQ(opsAt(2), Ops{});
    for (int pump = 3; pump <= 4; ++pump)
        EXPECT_EQ(opsAt(pump), (Ops{"SurfaceCopy", "ConsoleUpdate"})) << "frame " << pump + 1;
    EXPECT_EQ(reports().size(), 4u);
    // Afterwards the closed console and the surface are still released cleanly.
    reports().clear();
    press("Button17");
    press("Button16");
    EXPECT_TRUE(reports().empty()) << reports().front().text;
    EXPECT_EQ(NvlInternal_LiveObjects(), 0);
}

TEST_F(NestedLoop, StopAndStartInOnePumpNestsANewRunAndBothEnd) {
    prepare();
    // Without noise a frame depends only on its phases.
    for (const char* name : {"TrackBarRed", "TrackBarGreen", "TrackBarBlue"})
        form->findChild<QAbstractSlider*>(QString::fromLatin1(name))->setValue(1);
    std::vector<uint32_t> first, second, nestedFirst, nestedLast;
    int nestedPumps = 0;
    bool nested = false, nestedReturned = false;
    QString captionBetween;
    run([&](int pump) {
        if (nested) ++nestedPumps;
        if (pump == 1) first = shown();
        if (pump == 2) {
            second = shown();
            press("ButtonKickAss");  // stop
            captionBetween = caption();
            nested = true;
            press("ButtonKickAss");  // start, inside this pump: returns when it ends
            nested = false;
            nestedReturned = true;
        }
        if (pump == 3) nestedFirst = shown();
        if (pump == 5) {
            nestedLast = shown();
            press("ButtonKickAss");
        }
    });
    EXPECT_TRUE(nestedReturned);
    EXPECT_EQ(captionBetween, kStart);
    EXPECT_EQ(pumps, 5);
    EXPECT_EQ(nestedPumps, 3);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    // The nested run starts its phases afresh ...
    EXPECT_EQ(first, nestedFirst);
    // ... and once it is stopped the outer one ends too, drawing nothing more.
    EXPECT_EQ(shown(), nestedLast);
    EXPECT_FALSE(form->state().kickAssRunning);
    EXPECT_EQ(caption(), kStart);
    EXPECT_TRUE(reports().empty());
}

enum class CloseWay { Close, WidgetCloseEvent, WindowCloseEvent, None };

void PrintTo(CloseWay way, std::ostream* out) {
    static const char* const names[] = {"close()", "QCloseEvent to the widget", "QCloseEvent to its window",
                                        "no close"};
    *out << names[int(way)];
}

class CloseDuringARun : public NestedLoop, public ::testing::WithParamInterface<CloseWay> {};

TEST_P(CloseDuringARun, StoppingTheRunThenEndsTheProgram) {
    prepare();
    constexpr int kNotEnded = 5, kStuck = 6;
    const ConsoleHandle console = form->state().console;
    bool visibleWhileRunning = true;
    uint64_t framesAtClose = 0, framesLater = 0;
    PumpDriver driver([](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); },
                      [&](int pump) {
                          if (pump == 2) {
                              switch (GetParam()) {
                              case CloseWay::Close: EXPECT_FALSE(form->close()); break;
                              case CloseWay::WidgetCloseEvent: {
                                  QCloseEvent event;
                                  QCoreApplication::sendEvent(form.get(), &event);
                                  break;
                              }
                              case CloseWay::WindowCloseEvent: {
                                  QCloseEvent event;
                                  QCoreApplication::sendEvent(form->windowHandle(), &event);
                                  break;
                              }
                              case CloseWay::None: break;
                              }
                              shown();
                              framesAtClose = NvlInternal_FramesShown(console);
                          }
                          if (pump > 2) visibleWhileRunning = visibleWhileRunning && form->isVisible();
                          if (pump == 6) {
                              shown();
                              framesLater = NvlInternal_FramesShown(console);
                              press("ButtonKickAss");
                          }
                      });
    QTimer::singleShot(0, form.get(), [&] {
        driver.start();
        press("ButtonKickAss");
        driver.stop();
        // A program still running says so; an ending one is already on its way out.
        if (form->isVisible()) QCoreApplication::exit(kNotEnded);
    });
    QTimer::singleShot(20000, form.get(), [] { QCoreApplication::exit(kStuck); });
    const int rc = QApplication::exec();
    EXPECT_EQ(driver.pumps(), 6);
    EXPECT_TRUE(visibleWhileRunning);
    EXPECT_GT(framesLater, framesAtClose);
    EXPECT_FALSE(form->state().kickAssRunning);
    if (GetParam() == CloseWay::None) {
        EXPECT_EQ(rc, kNotEnded);
        EXPECT_TRUE(form->isVisible());
    } else {
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(form->isVisible());
    }
    EXPECT_TRUE(reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseDuringARun,
                         ::testing::Values(CloseWay::Close, CloseWay::WidgetCloseEvent, CloseWay::WindowCloseEvent,
                                           CloseWay::None),
                         [](const ::testing::TestParamInfo<CloseWay>& info) {
                             switch (info.param) {
                             case CloseWay::Close: return "close";
                             case CloseWay::WidgetCloseEvent: return "widgetCloseEvent";
                             case CloseWay::WindowCloseEvent: return "windowCloseEvent";
                             case CloseWay::None: return "noClose";
                             }
                             return "unknown";
                         });

// The form's own callback with no surface and an unopened console: six
// reports, so six boxes, per frame. The box's "stop kick ass" ends the run
// after the frame in hand; boxes after it no longer offer it.
TEST_F(NestedLoop, StopKickAssInAnErrorBoxEndsAStorm) {
    press("Button1");
    press("Button2");
    constexpr int kPerFrame = 6, kStopAt = kPerFrame + 3;
    int answered = 0;
    run([](int) {},
        [&](QMessageBox& box) {
            ++answered;
            if (answered == kStopAt) {
                QAbstractButton* stop = buttonWithText(box, kStop);
                ASSERT_NE(stop, nullptr);
                stop->click();
                return;
            }
            box.button(QMessageBox::Ok)->click();
        });
    ASSERT_EQ(boxes.size(), size_t(2 * kPerFrame));
    for (int i = 0; i < 2 * kPerFrame; ++i) {
        EXPECT_EQ(texts[i], QStringLiteral("please shutdown nvl")) << "box " << i + 1;
        EXPECT_EQ(boxes[i], i < kStopAt ? kOfferingStop : QStringList{QStringLiteral("OK")}) << "box " << i + 1;
    }
    EXPECT_EQ(pumps, 2);  // one after each frame; the stop itself needed none
    EXPECT_FALSE(form->state().kickAssRunning);
    EXPECT_EQ(caption(), kStart);
}

}  // namespace
