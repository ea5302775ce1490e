// nuvela-tester: one window whose buttons each make one call into libnvl,
// and the call log (F12) that shows those calls.
#include <QApplication>

#include "CallLogWindow.hpp"
#include "UnitGUI.hpp"

int main(int argc, char* argv[])
{
  // The tester takes no command line: Qt sees only the program's name.
  int qtArgc = argc > 0 ? 1 : 0;
  QApplication application(qtArgc, argv);
  TForm1 form;
  CallLogWindow log;
  log.watch(form);
  form.show();
  return application.exec();
}
