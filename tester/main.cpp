// nuvela-tester: one window whose buttons each make one call into libnvl,
// and the call log (F12) that shows those calls.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <vector>

#include "CallLog.hpp"
#include "CallLogWindow.hpp"
#include "CrashReport.hpp"
#include "LoadedLibrary.hpp"
#include "UnitGUI.hpp"

namespace {

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Qt's platform plugin ends the process (abort) when it cannot reach the
// display; until the application stands, its messages are held back and
// such an end becomes one line and status 1.
bool starting = true;
QtMessageHandler qtHandler = nullptr;
struct HeldMessage {
    QtMsgType type;
    QString text;
};
std::vector<HeldMessage> held;

void pass(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (qtHandler)
        qtHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!starting) return pass(type, context, message);
    if (type == QtFatalMsg) {
        const QString why = held.empty() ? message.section(QLatin1Char('\n'), 0, 0) : held.front().text;
        std::fprintf(stderr, "nuvela-tester: cannot open a window on this display (%s)\n",
                     why.toLocal8Bit().constData());
        std::fflush(stderr);
        _exit(1);
    }
    held.push_back({type, message});
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!environment("QT_QPA_PLATFORM") && !environment("DISPLAY") && !environment("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "nuvela-tester: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return 1;
    }
    qtHandler = qInstallMessageHandler(startupMessages);
    // The tester takes no command line: Qt sees only the program's name.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    starting = false;
    for (const HeldMessage& message : held) pass(message.type, QMessageLogContext(), message.text);
    held.clear();

    // Which library the operations were bound to: said at once, first in the
    // log and in its title, and in a crash report. No library call is made
    // for it.
    const calllog::LoadedLibrary library = calllog::loadedLibrary();
    const std::string named = calllog::describe(library);
    std::fprintf(stderr, "nuvela-tester: library %s\n", named.c_str());
    calllog::installCrashReport(named);

    TForm1 form;
    CallLogWindow log;
    log.watch(form);
    log.showLibrary(library);
    // A file the log is written through to, named by the user (for a library
    // that hangs or is killed, which leaves no report).
    if (const char* path = environment("NUVELA_TESTER_LOG")) {
        const QString error = log.writeThrough(QString::fromLocal8Bit(path));
        if (!error.isEmpty())
            std::fprintf(stderr, "nuvela-tester: cannot write the call log through to %s: %s\n", path,
                         error.toLocal8Bit().constData());
    }
    form.show();
    return application.exec();
}
