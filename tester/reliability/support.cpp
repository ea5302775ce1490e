/*
 * Records the library's error reports and drives test actions from inside whichever event loop is
 * running. The driver's tick stamps a pump number that ReportAndForward copies into each report,
 * so a test can tell which pump a report followed. QuietReports swaps in a counting handler for
 * its lifetime instead.
 */
#include "support.hpp"

#include <QApplication>
#include <QPushButton>
#include <atomic>
#include <gtest/gtest.h>

#include "UnitGUI.hpp"
#include "nvl_internal.h"

namespace reliability {

namespace {

// Never reset: each QuietReports subtracts the value it saw at construction, so a nested one's
// reports also count in the outer one.
std::atomic<int64_t> quietCount{0};
int reportPump = 0;

extern "C" void countQuietly(ErrorHandle) { ++quietCount; }

}  // namespace

QuietReports::QuietReports(ErrorProcedure restore) : restore_(restore), start_(quietCount.load()) {
    ErrorSetHandler(countQuietly);
}

QuietReports::~QuietReports() { ErrorSetHandler(restore_); }

int64_t QuietReports::reports() const { return quietCount.load() - start_; }

std::vector<Report>& reports() {
    static std::vector<Report> list;
    return list;
}

void setReportPump(int pump) { reportPump = pump; }

extern "C" void ReportAndForward(ErrorHandle error) {
    const char* text = ErrorText(error);
    std::string message = text ? text : "";
    // With no colon, find gives npos and the whole message becomes the operation; "SurfaceLock:
    // reason" gives "SurfaceLock".
    reports().push_back({reportPump, message.substr(0, message.find(':')), message});
    ErrorCallback(error);
}

QMessageBox* activeBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

QAbstractButton* buttonWithText(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons())
        if (b->text() == text) return b;
    return nullptr;
}

QStringList buttonTexts(const QMessageBox& box) {
    // In the order they were added, which is the order a user reads them in
    // on this platform's default layout.
    QStringList texts;
    for (QAbstractButton* b : box.buttons()) texts << b->text();
    return texts;
}

QPushButton* formButton(TForm1& form, const char* name) {
    auto* button = form.findChild<QPushButton*>(QString::fromLatin1(name));
    if (!button) ADD_FAILURE() << "no button " << name;
    return button;
}

PumpDriver::PumpDriver(std::function<void(QMessageBox&)> onBox, std::function<void(int)> onPump)
    : onBox_(std::move(onBox)), onPump_(std::move(onPump)) {}

void PumpDriver::start() {
    running_ = true;
    QMetaObject::invokeMethod(
        this, [this] { tick(); }, Qt::QueuedConnection);
}

void PumpDriver::tick() {
    // After stop() the event already posted still arrives, and ends the chain here by not posting
    // another.
    if (!running_) return;
    // Posted first: whatever this tick starts (a run, a box) delivers the next
    // one from inside its own event processing.
    QMetaObject::invokeMethod(
        this, [this] { tick(); }, Qt::QueuedConnection);
    if (QWidget* modal = QApplication::activeModalWidget()) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            ADD_FAILURE() << "a modal window that is not a message box";
            modal->close();
            return;
        }
        ++boxes_;
        onBox_(*box);
        return;
    }
    // Set before onPump_, so reports from its actions and from the frame drawn afterwards carry
    // this number: a surface destroyed in pump 2 is reported by frame 3 under 2.
    setReportPump(++pumps_);
    onPump_(pumps_);
}

uint64_t fingerprint(const uint32_t* pixels, int64_t count) {
    uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001b3ULL; };
    const int64_t head = std::min<int64_t>(count, 8192);
    for (int64_t i = 0; i < head; ++i) mix(pixels[i]);
    // The index fills the high 32 bits, above the pixel. For a count of 10000 this samples 8192,
    // 8253 and so on; a change between samples goes unnoticed.
    for (int64_t i = head; i < count; i += 61) mix(pixels[i] ^ uint64_t(i) << 32);
    if (count > 0) mix(pixels[count - 1]);
    return h;
}

}  // namespace reliability
