// CallLogWindow: the tester's second window, the call log. Closed at start;
// F12 opens and closes it from any of the program's windows. It shows the
// lines of calllog::CallLog, newest at the bottom, and notes the boxes the
// tester shows.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "ui_CallLogWindow.h"

class TForm1;

class CallLogWindow : public QWidget, private Ui_CallLogWindow {
 public:
  explicit CallLogWindow(QWidget* parent = nullptr);
  ~CallLogWindow() override;
  CallLogWindow(const CallLogWindow&) = delete;
  CallLogWindow& operator=(const CallLogWindow&) = delete;

  // Watches the application: F12 toggles the log, every box shown is noted,
  // and frames fold while `form` runs its colour bars.
  void watch(const TForm1& form);

  void toggle();
  // Brings the view up to date with the log (the window does so four times
  // a second while open: often enough to watch, rarely enough to leave the
  // colour bars their pace).
  void sync();
  QString text() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void replaceFrom(uint64_t from, const std::vector<std::string>& lines);

  QTimer FSyncTimer;
  uint64_t FFirst = 0;  // log number of the view's first line
  uint64_t FCount = 0;  // lines in the view
  const TForm1* FForm = nullptr;  // the form watched
  bool FPlaced = false;
};
