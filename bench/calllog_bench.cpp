// The colour bars of the real tester on the real library, in frames per
// second: without the call log (a build without its wrappers, the tester as
// it was), with the log closed, and with the log open. Rounds interleave the
// three, each in a process of its own; the medians are compared. Besides
// the frames per second (which other work on the machine moves), the CPU
// time of the GUI thread per frame, where the call log does its work.
//   QT_QPA_PLATFORM=offscreen SDL_VIDEODRIVER=offscreen build/normal/bench/calllog_bench [seconds] [rounds]
//   testkit/with-xvfb.sh build/normal/bench/calllog_bench [seconds] [rounds]
// Run with "plain", "closed" or "open" it measures one round and prints
// its figure.
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <time.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ColorBars.hpp"
#include "UnitGUI.hpp"
#include "machine.hpp"
#ifdef CALLLOG_BENCH_WRAPPED
#include "CallLogWindow.hpp"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double threadCpuSeconds()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One round: the typical start, then "start kick ass" for `seconds` after a
// short warm-up; frames counted where the tester renders them.
int measure(int argc, char** argv, const std::string& mode, double seconds)
{
  QApplication app(argc, argv);
  TForm1 form;
#ifdef CALLLOG_BENCH_WRAPPED
  CallLogWindow log;
  log.watch(form);
  if (mode == "open") log.show();
#else
  (void)mode;
#endif
  form.show();
  auto press = [&form](const char* name) { form.findChild<QPushButton*>(QString::fromLatin1(name))->click(); };
  for (const char* name : {"Button1", "Button2", "Button3", "Button4", "Button5", "Button6"}) press(name);

  long frames = 0;
  bool counting = false;
  Clock::time_point start;
  double cpuStart = 0;
  form.setFrameRenderer([&](uint32_t* pixels, int32_t w, int32_t h, const nuvela::ColorBarParams& p) {
    nuvela::renderColorBars(pixels, w, h, p);
    if (counting) ++frames;
  });
  QTimer::singleShot(500, [&] {
    counting = true;
    start = Clock::now();
    cpuStart = threadCpuSeconds();
  });
  QTimer::singleShot(500 + int(seconds * 1000), [&] { press("ButtonKickAss"); });
  press("ButtonKickAss");  // runs until the timer stops it
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = threadCpuSeconds() - cpuStart;
  std::printf("%.2f %.2f\n", double(frames) / elapsed, frames > 0 ? cpu / double(frames) * 1e6 : 0.0);
  return 0;
}

[[maybe_unused]] double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "plain" || mode == "closed" || mode == "open")
    return measure(1, argv, mode, argc > 2 ? std::atof(argv[2]) : 2.0);
#ifdef CALLLOG_BENCH_WRAPPED
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::printf("colour bars in the tester on libnvl (640 x 480 console), frames per second, median of %d rounds of "
              "%.1f s\n", rounds, seconds);
  bench::printCpu();
  std::map<std::string, std::vector<double>> fps, cpu;
  const std::vector<std::pair<std::string, QString>> runs = {
      {"plain", QStringLiteral(CALLLOG_BENCH_PLAIN)},
      {"closed", QString::fromLocal8Bit(argv[0])},
      {"open", QString::fromLocal8Bit(argv[0])}};
  for (int round = 0; round < rounds; ++round)
    for (const auto& [which, program] : runs) {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      child.start(program, {QString::fromStdString(which), QString::number(seconds)});
      if (!child.waitForFinished(int(seconds * 1000) + 30000) || child.exitCode() != 0) {
        std::fprintf(stderr, "calllog_bench: the %s round failed\n", which.c_str());
        return 1;
      }
      const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
      fps[which].push_back(figures.value(0).toDouble());
      cpu[which].push_back(figures.value(1).toDouble());
    }
  const double plain = median(fps["plain"]), plainCpu = median(cpu["plain"]);
  std::printf("%-28s %8.1f frames/s   %7.1f us GUI-thread CPU a frame\n", "tester without the call log", plain,
              plainCpu);
  for (const char* which : {"closed", "open"}) {
    const double f = median(fps[which]), c = median(cpu[which]);
    std::printf("%-28s %8.1f frames/s   %7.1f us GUI-thread CPU a frame   %+5.1f %% frames/s, %+5.1f %% CPU\n",
                (std::string("call log ") + which).c_str(), f, c, plain > 0 ? (f / plain - 1) * 100 : 0.0,
                plainCpu > 0 ? (c / plainCpu - 1) * 100 : 0.0);
  }
  return 0;
#else
  std::fprintf(stderr, "usage: %s plain [seconds]\n", argv[0]);
  return 2;
#endif
}
