// Shared pieces of the reliability tests: the application object for
// GoogleTest, quiet library calls made by the tests themselves, a driver
// that acts from inside the colour-bar loop's event pump, and modal boxes.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Unit_Nuvela.hpp"

class QAbstractButton;
class QPushButton;
class TForm1;

namespace reliability {

// Library calls the tests make on their own behalf (probing whether a handle
// is live, reading pixels) must not reach the form's callback and its boxes:
// while one of these lives, reports are counted instead, and afterwards the
// procedure given is installed again.
class QuietReports {
public:
    explicit QuietReports(ErrorProcedure restore);
    ~QuietReports();
    QuietReports(const QuietReports&) = delete;
    QuietReports& operator=(const QuietReports&) = delete;
    // Reports since this object was made.
    int64_t reports() const;

private:
    ErrorProcedure restore_;
    int64_t start_;
};

// The library's reports as the tests see them: "<Operation>: <reason>", in
// order, each with the pump count current when it was made. ReportAndForward
// records one and then hands it to the form's ErrorCallback.
struct Report {
    int pump;
    std::string operation;
    std::string text;
};
std::vector<Report>& reports();
extern "C" void ReportAndForward(ErrorHandle error);
void setReportPump(int pump);

// The modal box now up, if it is a message box.
QMessageBox* activeBox();
QAbstractButton* buttonWithText(QMessageBox& box, const QString& text);
QStringList buttonTexts(const QMessageBox& box);

QPushButton* formButton(TForm1& form, const char* name);

// Acts from inside whatever event loop runs: one posted event per pass,
// re-posted each time, so that it is delivered inside the colour-bar loop's
// processEvents() and inside every modal box's own loop. With a box up it
// calls onBox (which must close the box); otherwise onPump with the number
// of pumps so far (from 1).
class PumpDriver : public QObject {
public:
    PumpDriver(std::function<void(QMessageBox&)> onBox, std::function<void(int)> onPump);
    void start();
    void stop() { running_ = false; }
    int pumps() const { return pumps_; }
    int boxes() const { return boxes_; }

private:
    void tick();
    std::function<void(QMessageBox&)> onBox_;
    std::function<void(int)> onPump_;
    bool running_ = false;
    int pumps_ = 0;
    int boxes_ = 0;
};

// A cheap fingerprint of a pixel buffer: every pixel of the first rows and a
// spread sample of the rest, enough to see a stray write.
uint64_t fingerprint(const uint32_t* pixels, int64_t count);

}  // namespace reliability
