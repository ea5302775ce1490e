#include "CallLogWindow.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextBlock>

#include "CallLog.hpp"
#include "CallLogBinding.hpp"
#include "UnitGUI.hpp"

using calllog::CallLog;

CallLogWindow::CallLogWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
  setupUi(this);
  // Closing the main window still ends the program while the log is open.
  setAttribute(Qt::WA_QuitOnClose, false);
  LogText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  LogText->setMaximumBlockCount(int(CallLog::kMaxLines));
  const bool texts = !calllog::errorTextOperation().empty();
  LabelAbout->setText(
      texts ? QStringLiteral("Every library call since start, newest at the bottom. "
                             "Reports show the library's text (ErrorText) while this window is open. F12 closes.")
            : QStringLiteral("Every library call since start, newest at the bottom. "
                             "The library offers no ErrorText: reports show their handle only. F12 closes."));
  FSyncTimer.setInterval(250);
  connect(&FSyncTimer, &QTimer::timeout, this, &CallLogWindow::sync);
}

CallLogWindow::~CallLogWindow()
{
  if (FForm) {
    qApp->removeEventFilter(this);
    CallLog::instance().setRunQuery(nullptr);
  }
  calllog::askErrorText(false);
}

void CallLogWindow::watch(const TForm1& form)
{
  CallLog::instance().setRunQuery([&form] { return form.state().kickAssRunning; });
  qApp->installEventFilter(this);
  FForm = &form;
}

void CallLogWindow::toggle() { setVisible(!isVisible()); }

bool CallLogWindow::eventFilter(QObject* watched, QEvent* event)
{
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F12 && key->modifiers() == Qt::NoModifier) {
      if (!key->isAutoRepeat()) toggle();
      return true;  // taken here, so it does not travel on to parents
    }
  } else if (event->type() == QEvent::Show) {
    if (const auto* box = qobject_cast<QMessageBox*>(watched)) {
      const bool fault = box->icon() == QMessageBox::Critical;
      CallLog::instance().note((fault ? "fault raised: " : "box shown: ") +
                               calllog::quoted(box->text().toUtf8().constData()));
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CallLogWindow::showEvent(QShowEvent* event)
{
  if (!FPlaced && FForm) {
    // First shown beside the main window, so that neither hides the other.
    FPlaced = true;
    const QRect main = FForm->frameGeometry();
    move(main.right() + 8, main.top());
  }
  QWidget::showEvent(event);
  calllog::askErrorText(true);
  sync();
  LogText->verticalScrollBar()->setValue(LogText->verticalScrollBar()->maximum());
  FSyncTimer.start();
}

void CallLogWindow::hideEvent(QHideEvent* event)
{
  FSyncTimer.stop();
  calllog::askErrorText(false);
  QWidget::hideEvent(event);
}

QString CallLogWindow::text() const { return LogText->toPlainText(); }

void CallLogWindow::sync()
{
  CallLog::Update update = CallLog::instance().take();
  if (update.from < FFirst || update.from > FFirst + FCount) update = CallLog::instance().all();
  if (update.from == FFirst + FCount && update.lines.empty()) return;
  QScrollBar* bar = LogText->verticalScrollBar();
  const bool following = bar->value() == bar->maximum();
  replaceFrom(update.from, update.lines);
  if (following) bar->setValue(bar->maximum());
}

// The view's lines from log number `from` on give way to `lines`.
void CallLogWindow::replaceFrom(uint64_t from, const std::vector<std::string>& lines)
{
  QTextDocument* doc = LogText->document();
  QTextCursor cursor(doc);
  if (from < FFirst || from > FFirst + FCount) from = FFirst + FCount;  // guarded by sync
  const uint64_t keep = from - FFirst;
  if (keep == 0) {
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    FFirst = from;
  } else if (keep < FCount) {
    const QTextBlock last = doc->findBlockByNumber(int(keep - 1));
    cursor.setPosition(last.position() + last.length() - 1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  FCount = keep;
  if (!lines.empty()) {
    QString added;
    for (const std::string& line : lines) {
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
