// A seeded monkey on the real form and the real library: thousands of random
// clicks, trackbar moves and close requests, with every modal box answered as
// it appears and colour-bar runs taking presses inside their event pump.
// Between events it checks that the form's lock bookkeeping matches the
// library, that surfaces keep their size and that no unlocked surface
// changes; at the end the program must still answer and every library object
// it made must be destroyable.
//
// NVL_MONKEY_SEED (decimal or 0x hex, or "random") and NVL_MONKEY_EVENTS
// (default 5000) repeat or vary a run.
#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "UnitGUI.hpp"
#include "nvl_internal.h"
#include "support.hpp"

using namespace reliability;

namespace {

constexpr int kMonkeyDone = 42;
constexpr int kMonkeyFailed = 43;
constexpr int kKickAss = 18;  // index in kButtons
constexpr int kMaxDepth = 4;  // colour-bar runs nested in each other's pumps
constexpr int kMaxPumpsPerRun = 25;
constexpr int kMaxBoxesPerRun = 60;

constexpr std::array<const char*, 19> kButtons = {"Button1",  "Button2",  "Button3",  "Button4",      "Button5",
                                                  "Button6",  "Button7",  "Button8",  "Button9",      "Button10",
                                                  "Button11", "Button12", "Button13", "Button14",     "Button15",
                                                  "Button16", "Button17", "Button18", "ButtonKickAss"};
constexpr std::array<const char*, 6> kTrackBars = {"TrackBarRed",  "TrackBarGreen",  "TrackBarBlue",
                                                   "TrackBarRed2", "TrackBarGreen2", "TrackBarBlue2"};
const QString kStart = QStringLiteral("start kick ass");
const QString kStop = QStringLiteral("stop kick ass");

enum CloseWay { kCloseCall, kWidgetCloseEvent, kWindowCloseEvent, kCloseWays };

uint64_t seedFromEnvironment() {
    const char* text = std::getenv("NVL_MONKEY_SEED");
    if (text && std::string_view(text) == "random")
        return (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    if (text && *text) return std::strtoull(text, nullptr, 0);
    return 0x6D6F6E6B6579ULL;
}

int eventsFromEnvironment() {
    const char* text = std::getenv("NVL_MONKEY_EVENTS");
    return text && *text ? std::max(1, std::atoi(text)) : 5000;
}

// Offscreen Qt says this for every message box; it says nothing about the
// program.
QtMessageHandler previousQtHandler = nullptr;
void quietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    if (previousQtHandler) previousQtHandler(type, context, message);
}

struct Counts {
    std::array<int64_t, 19> clicks{};
    int64_t events = 0, queued = 0, queuedBlocked = 0, trackbarMoves = 0, okAnswers = 0, stopAnswers = 0,
            budgetStops = 0, runs = 0, nestedStarts = 0, deepestNesting = 0, programEnds = 0, pumps = 0,
            canaryChecks = 0, stalls = 0;
    std::array<int64_t, kCloseWays> closes{};
    std::map<QString, int64_t> boxTexts;

    int64_t totalClicks() const {
        int64_t n = 0;
        for (int64_t c : clicks) n += c;
        return n;
    }
};

class Monkey : public QObject {
public:
    Monkey(TForm1& form, uint64_t seed, int events) : form_(form), rng_(seed), target_(events) {
        for (size_t i = 0; i < kButtons.size(); ++i) buttons_[i] = formButton(form, kButtons[i]);
        for (size_t i = 0; i < kTrackBars.size(); ++i)
            trackBars_[i] = form.findChild<QAbstractSlider*>(QString::fromLatin1(kTrackBars[i]));
    }

    void start() {
        post();
        // Posted events that were already queued when a run started from inside
        // Qt's delivery of other posted events are not looked at again by that
        // run's processEvents() until something new is posted (the glib
        // dispatcher only re-dispatches its posted-event source on a wake-up).
        // Presses from the window system arrive by another way, so this only
        // stalls the harness: when no step has run for a while, a new chain
        // takes over and the stale one is ignored.
        QObject::connect(&watchdog_, &QTimer::timeout, this, [this] {
            if (finished_) {
                watchdog_.stop();
                return;
            }
            if (steps_ == stepsAtLastWatch_) {
                ++generation_;
                ++counts_.stalls;
                post();
            }
            stepsAtLastWatch_ = steps_;
        });
        watchdog_.start(50);
    }
    bool endExpected() const { return endExpected_; }
    void programEnded() {
        endExpected_ = false;
        ++counts_.programEnds;
    }
    const Counts& counts() const { return counts_; }
    bool handlerInstalled() const { return handlerInstalled_; }
    ErrorProcedure procedure() const { return handlerInstalled_ ? ErrorCallback : nullptr; }
    const std::set<SurfaceHandle>& surfaces() const { return madeSurfaces_; }
    const std::set<FormatHandle>& formats() const { return madeFormats_; }
    const std::set<ConsoleHandle>& consoles() const { return madeConsoles_; }

    // Presses a button as a user would and keeps what it made. A start of the
    // colour bars returns when that run has ended.
    bool press(int index) {
        QPushButton* button = buttons_[size_t(index)];
        const bool starts = index == kKickAss && button->text() == kStart;
        if (starts && runs_.size() >= size_t(kMaxDepth)) return false;
        ++counts_.clicks[size_t(index)];
        if (index == 0) handlerInstalled_ = true;
        if (!starts) {
            button->click();
            record();
            return true;
        }
        ++counts_.runs;
        if (!runs_.empty()) ++counts_.nestedStarts;
        runs_.push_back(Run{int(uniform(1, kMaxPumpsPerRun))});
        counts_.deepestNesting = std::max<int64_t>(counts_.deepestNesting, int64_t(runs_.size()));
        button->click();
        runs_.pop_back();
        dirty_ = true;
        record();
        // No real frame can fault, so a returned run has its flag down.
        EXPECT_FALSE(form_.state().kickAssRunning) << "a run returned still flagged";
        if (runs_.empty()) {
            if (closePending_) {
                // The close asked for during the run is carried out now.
                EXPECT_FALSE(form_.isVisible()) << "a close asked for during a run was not carried out after it";
                closePending_ = false;
                endExpected_ = !form_.isVisible();
            } else {
                EXPECT_TRUE(form_.isVisible()) << "the window closed after a run with no close request";
            }
        }
        return true;
    }

private:
    struct Run {
        int pumpBudget;
        int pumps = 0;
        int boxes = 0;
    };

    int64_t uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    bool windingDown() const { return failed_ || counts_.events >= target_; }

    void post() {
        QMetaObject::invokeMethod(
            this,
            [this, generation = generation_] {
                if (generation == generation_) step();
            },
            Qt::QueuedConnection);
    }

    void step() {
        if (finished_) return;
        ++steps_;
        post();  // first, so that a run or box this step opens delivers the next
        if (QWidget* modal = QApplication::activeModalWidget()) {
            answer(modal);
            return;
        }
        if (!form_.isVisible()) {
            if (!runs_.empty()) {
                // Stop the run so that the harness can unwind and report.
                if (!failed_) ADD_FAILURE() << "the window closed while a run was going";
                failed_ = true;
                if (form_.state().kickAssRunning) press(kKickAss);
                return;
            }
            // Closed with no run going: the program is ending.
            EXPECT_TRUE(endExpected_) << "the window closed unasked";
            if (++waitingForEnd_ > 1000) {
                ADD_FAILURE() << "the window closed but the program did not end";
                finished_ = true;
                QCoreApplication::exit(3);
            }
            return;
        }
        waitingForEnd_ = 0;
        checkState();
        if (::testing::Test::HasFailure() && !failed_) {
            std::printf("monkey: first fault after %" PRId64 " events; winding down\n", counts_.events);
            failed_ = true;
        }
        const bool running = form_.state().kickAssRunning;
        if (!runs_.empty()) {
            ++counts_.pumps;
            Run& run = runs_.back();
            if (++run.pumps > run.pumpBudget && running) {
                ++counts_.budgetStops;
                press(kKickAss);
                return;
            }
        }
        if (windingDown()) {
            // Stop what runs, then leave the event loop from the top.
            if (!runs_.empty()) {
                if (running) press(kKickAss);
                return;
            }
            finished_ = true;
            QCoreApplication::exit(failed_ ? kMonkeyFailed : kMonkeyDone);
            return;
        }
        ++counts_.events;
        act();
    }

    void act() {
        const int64_t roll = uniform(0, 99);
        if (roll < 62) {
            // Half the presses walk the typical order, so that consoles open,
            // surfaces exist and runs draw; the rest land anywhere.
            static constexpr int kTypical[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kKickAss, 17, 12, 13, 14, 15, 16};
            int index = int(uniform(0, 18));
            if (chance(0.5)) {
                index = kTypical[typical_];
                typical_ = (typical_ + 1) % int(std::size(kTypical));
            }
            const bool wasRunning = form_.state().kickAssRunning;
            if (!press(index)) moveTrackBar();
            // A stop and a start within one pump nests a new run.
            if (index == kKickAss && wasRunning && chance(0.5)) press(kKickAss);
        } else if (roll < 72) {
            // Presses queued now and delivered together by the next pump.
            dirty_ = true;
            const int64_t n = uniform(2, 4);
            const bool toggleTwice = chance(0.25);  // a stop and a start in one pump
            for (int64_t i = 0; i < n; ++i) {
                const int index = toggleTwice && i < 2 ? kKickAss : int(uniform(0, 18));
                QMetaObject::invokeMethod(
                    this, [this, index] { deliverQueued(index); }, Qt::QueuedConnection);
            }
        } else if (roll < 97) {
            moveTrackBar();
        } else {
            requestClose(CloseWay(uniform(0, kCloseWays - 1)));
        }
    }

    void deliverQueued(int index) {
        // Input for a window blocked by a modal box, or gone, is not delivered.
        if (finished_ || QApplication::activeModalWidget() || !form_.isVisible()) {
            ++counts_.queuedBlocked;
            return;
        }
        ++counts_.queued;
        dirty_ = true;
        press(index);
    }

    void moveTrackBar() {
        ++counts_.trackbarMoves;
        QAbstractSlider* bar = trackBars_[size_t(uniform(0, 5))];
        if (chance(0.5)) {
            bar->setValue(int(uniform(bar->minimum(), bar->maximum())));
        } else {
            static constexpr QAbstractSlider::SliderAction kActions[] = {
                QAbstractSlider::SliderSingleStepAdd, QAbstractSlider::SliderSingleStepSub,
                QAbstractSlider::SliderPageStepAdd,   QAbstractSlider::SliderPageStepSub,
                QAbstractSlider::SliderToMinimum,     QAbstractSlider::SliderToMaximum};
            bar->triggerAction(kActions[uniform(0, 5)]);
        }
        EXPECT_GE(bar->value(), 1);
        EXPECT_LE(bar->value(), 256);
    }

    void requestClose(CloseWay way) {
        ++counts_.closes[size_t(way)];
        const bool duringRun = !runs_.empty();
        switch (way) {
        case kCloseCall: form_.close(); break;
        case kWidgetCloseEvent: {
            // Straight to the widget's handler: a request, not a close of the
            // window, so with no run going nothing follows.
            QCloseEvent event;
            QCoreApplication::sendEvent(&form_, &event);
            break;
        }
        case kWindowCloseEvent: {
            // Through the window, as the window system's request arrives.
            QCloseEvent event;
            QCoreApplication::sendEvent(form_.windowHandle(), &event);
            break;
        }
        case kCloseWays: break;
        }
        if (duringRun) {
            EXPECT_TRUE(form_.isVisible()) << "a close during a run closed the window";
            closePending_ = true;
        } else if (way == kWidgetCloseEvent) {
            EXPECT_TRUE(form_.isVisible());
        } else {
            EXPECT_FALSE(form_.isVisible()) << "a close with no run going left the window open";
            endExpected_ = true;
        }
    }

    void answer(QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            ADD_FAILURE() << "a modal window that is not a message box";
            modal->close();
            return;
        }
        ++counts_.boxTexts[box->text()];
        QAbstractButton* stop = buttonWithText(*box, kStop);
        // The way out is offered exactly while a run is going, and only by the
        // library's callback.
        if (stop) {
            EXPECT_TRUE(form_.state().kickAssRunning);
        }
        if (box->text() == QLatin1String("please shutdown nvl")) {
            EXPECT_EQ(stop != nullptr, form_.state().kickAssRunning);
        }
        Run* run = runs_.empty() ? nullptr : &runs_.back();
        if (run) ++run->boxes;
        if (stop && (chance(0.03) || windingDown() || (run && run->boxes > kMaxBoxesPerRun))) {
            ++counts_.stopAnswers;
            stop->click();
        } else {
            ++counts_.okAnswers;
            box->button(QMessageBox::Ok)->click();
        }
    }

    // Keeps every handle the form has held, and each surface's size.
    void record() {
        const TForm1::State s = form_.state();
        if (s.console) madeConsoles_.insert(s.console);
        if (s.format) madeFormats_.insert(s.format);
        if (s.surface && madeSurfaces_.insert(s.surface).second) {
            QuietReports quiet(procedure());
            const int32_t width = SurfaceWidth(s.surface), height = SurfaceHeight(s.surface);
            if (quiet.reports() == 0) sizes_[s.surface] = {width, height};
        }
    }

    // What the form believes against what the library says, between events.
    void checkState() {
        const TForm1::State s = form_.state();
        const QString caption = buttons_[kKickAss]->text();
        EXPECT_EQ(caption, s.kickAssRunning ? kStop : kStart);
        if (!runs_.empty()) {
            EXPECT_TRUE(form_.isVisible());
        }

        QuietReports quiet(procedure());
        // Every live surface keeps the size it was made with.
        for (auto it = sizes_.begin(); it != sizes_.end();) {
            const int64_t before = quiet.reports();
            const int32_t width = SurfaceWidth(it->first), height = SurfaceHeight(it->first);
            if (quiet.reports() != before) {  // destroyed
                canary_.erase(it->first);
                it = sizes_.erase(it);
                continue;
            }
            EXPECT_EQ(width, it->second.first) << "surface 0x" << std::hex << it->first;
            EXPECT_EQ(height, it->second.second) << "surface 0x" << std::hex << it->first;
            ++it;
        }
        // A lock the form counts on is a lock the library holds, of that size.
        const TForm1::Lock lock = form_.lock();
        if (lock.held) {
            const int64_t before = quiet.reports();
            void* again = SurfaceLock(lock.surface);
            EXPECT_EQ(again, nullptr) << "the form writes through surface 0x" << std::hex << lock.surface
                                      << " as locked, but the library had it unlocked";
            EXPECT_EQ(quiet.reports(), before + 1);
            if (again) SurfaceUnlock(lock.surface);
            const auto size = sizes_.find(lock.surface);
            EXPECT_NE(size, sizes_.end()) << "the form holds a lock on a dead surface";
            if (size != sizes_.end()) {
                EXPECT_EQ(lock.width, size->second.first);
                EXPECT_EQ(lock.height, size->second.second);
            }
        }
        // No unlocked surface changes across an event that writes only through
        // a held lock (every single press but a colour-bar start).
        if (!runs_.empty()) {
            dirty_ = true;
            return;
        }
        for (const auto& [surface, size] : sizes_) {
            const int64_t before = quiet.reports();
            const auto* pixels = static_cast<const uint32_t*>(SurfaceLock(surface));
            if (!pixels || quiet.reports() != before) {  // locked by the form
                canary_.erase(surface);
                continue;
            }
            const uint64_t print = fingerprint(pixels, int64_t{size.first} * size.second);
            SurfaceUnlock(surface);
            const auto seen = canary_.find(surface);
            if (seen != canary_.end() && !dirty_) {
                ++counts_.canaryChecks;
                EXPECT_EQ(print, seen->second) << "unlocked surface 0x" << std::hex << surface << " changed";
            }
            canary_[surface] = print;
        }
        dirty_ = false;
    }

    TForm1& form_;
    std::mt19937_64 rng_;
    const int64_t target_;
    std::array<QPushButton*, 19> buttons_{};
    std::array<QAbstractSlider*, 6> trackBars_{};
    Counts counts_;
    std::vector<Run> runs_;
    bool finished_ = false;
    bool failed_ = false;
    bool handlerInstalled_ = false;
    bool closePending_ = false;
    bool endExpected_ = false;
    bool dirty_ = true;
    int waitingForEnd_ = 0;
    QTimer watchdog_;
    uint64_t generation_ = 0;
    int64_t steps_ = 0, stepsAtLastWatch_ = -1;
    int typical_ = 0;
    std::set<ConsoleHandle> madeConsoles_;
    std::set<FormatHandle> madeFormats_;
    std::set<SurfaceHandle> madeSurfaces_;
    std::map<SurfaceHandle, std::pair<int32_t, int32_t>> sizes_;
    std::map<SurfaceHandle, uint64_t> canary_;
};

void printCounts(const Counts& c) {
    std::printf("monkey: %" PRId64 " events: %" PRId64 " clicks, %" PRId64 " trackbar moves, %" PRId64
                " close requests (close() %" PRId64 ", widget event %" PRId64 ", window event %" PRId64 ")\n",
                c.events, c.totalClicks(), c.trackbarMoves, c.closes[0] + c.closes[1] + c.closes[2], c.closes[0],
                c.closes[1], c.closes[2]);
    std::printf("monkey: clicks by button:");
    for (size_t i = 0; i < kButtons.size(); ++i) std::printf(" %s=%" PRId64, kButtons[i], c.clicks[i]);
    std::printf("\nmonkey: %" PRId64 " queued presses delivered inside a pump (%" PRId64 " blocked by a box), %" PRId64
                " budget stops\n",
                c.queued, c.queuedBlocked, c.budgetStops);
    std::printf("monkey: %" PRId64 " colour-bar runs (%" PRId64 " nested, deepest %" PRId64 "), %" PRId64
                " pumps; %" PRId64 " program ends\n",
                c.runs, c.nestedStarts, c.deepestNesting, c.pumps, c.programEnds);
    std::printf("monkey: boxes answered: %" PRId64 " OK, %" PRId64 " \"stop kick ass\";", c.okAnswers, c.stopAnswers);
    for (const auto& [text, n] : c.boxTexts) std::printf(" \"%s\"=%" PRId64, qPrintable(text), n);
    std::printf("\nmonkey: %" PRId64 " unlocked-surface checks, %" PRId64 " stalled step chains restarted\n",
                c.canaryChecks, c.stalls);
    std::fflush(stdout);
}

TEST(Monkey, RandomEventsLeaveTheProgramAnsweringAndEveryObjectDestroyable) {
    previousQtHandler = qInstallMessageHandler(quietQtMessages);
    const uint64_t seed = seedFromEnvironment();
    const int events = eventsFromEnvironment();
    std::printf("monkey: seed 0x%" PRIX64 ", %d events (NVL_MONKEY_SEED, NVL_MONKEY_EVENTS)\n", seed, events);
    std::fflush(stdout);
    ASSERT_EQ(NvlInternal_LiveObjects(), 0);

    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    Monkey monkey(form, seed, events);
    monkey.start();
    for (;;) {
        const int rc = QApplication::exec();
        if (rc != 0) {
            ASSERT_EQ(rc, kMonkeyDone) << "seed 0x" << std::hex << seed;
            break;
        }
        // The window was closed with no run going: the program ended. Open it
        // again and go on.
        ASSERT_TRUE(monkey.endExpected()) << "the program ended unasked; seed 0x" << std::hex << seed;
        ASSERT_FALSE(form.isVisible());
        monkey.programEnded();
        form.show();
    }
    printCounts(monkey.counts());
    ASSERT_FALSE(form.state().kickAssRunning);

    // Still answering: the typical run makes its calls and the console shows
    // the test pattern. Any report now would be a box, and a fault.
    int boxes = 0;
    form.setBoxRunner([&](QMessageBox& box) -> QAbstractButton* {
        ++boxes;
        ADD_FAILURE() << "box: " << qPrintable(box.text());
        return box.button(QMessageBox::Ok);
    });
    const int32_t liveBefore = NvlInternal_LiveObjects();
    const TForm1::State before = form.state();
    for (int index : {0, 1, 2, 3, 4, 5}) monkey.press(index);
    const TForm1::State made = form.state();
    EXPECT_NE(made.console, before.console);
    EXPECT_NE(made.format, before.format);
    EXPECT_NE(made.surface, before.surface);
    EXPECT_EQ(NvlInternal_LiveObjects(), liveBefore + 3);
    for (int index : {6, 7, 8, 9, 10, 11}) monkey.press(index);
    EXPECT_EQ(boxes, 0);
    const int32_t width = ConsoleWidth(made.console), height = ConsoleHeight(made.console);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    std::vector<uint32_t> shown(size_t(width) * size_t(height));
    ASSERT_EQ(NvlInternal_ShownFrame(made.console, shown.data(), int32_t(shown.size())), int32_t(shown.size()));
    for (int32_t y : {0, height / 2, height - 1})
        for (int32_t x : {0, 255, 256, width - 1})
            EXPECT_EQ(shown[size_t(y) * size_t(width) + size_t(x)] & 0xFFFF00u,
                      uint32_t(x % 256) << 16 | uint32_t(y % 256) << 8)
                << x << "," << y;
    form.setBoxRunner(nullptr);

    // Everything the monkey saw made can be destroyed, and then nothing lives.
    {
        QuietReports quiet(nullptr);
        for (SurfaceHandle s : monkey.surfaces()) {
            SurfaceUnlock(s);
            SurfaceDestroy(s);
        }
        for (FormatHandle f : monkey.formats()) FormatDestroy(f);
        for (ConsoleHandle c : monkey.consoles()) ConsoleDestroy(c);
    }
    std::printf("monkey: %zu consoles, %zu formats, %zu surfaces made and destroyed\n", monkey.consoles().size(),
                monkey.formats().size(), monkey.surfaces().size());
    EXPECT_EQ(NvlInternal_LiveObjects(), 0);
    ErrorSetHandler(nullptr);
}

}  // namespace
