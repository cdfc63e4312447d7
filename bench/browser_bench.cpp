// The recovery browser opening a program of 150 forms (about 4 MB, forms
// with pictures and many components): how long until its first form is
// listed and drawn, until the whole program is in, and the longest the
// event loop waited meanwhile (the window's answer to input).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/large_form_program.h"
#include "browser/recovery_browser.h"
#include "tests/support/pe_writer.h"
#include "tests/support/stream_builder.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using namespace formdig::testing;

void BM_BrowserOpensLargeProgram(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir / "large.exe";
  WriteBytes(path, bench::LargeFormProgram());
  double first = 0, whole = 0, longest_gap = 0;
  for (auto _ : state) {
    RecoveryBrowser browser;
    browser.show();
    QElapsedTimer clock;
    qint64 first_ms = -1, last_tick = 0, gap = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      gap = std::max(gap, now - last_tick);
      last_tick = now;
    });
    QEventLoop loop;
    QObject::connect(&browser, &RecoveryBrowser::formAdded, [&](int row) {
      if (row == 0) first_ms = clock.elapsed();  // listed, selected and drawn by now
    });
    QObject::connect(&browser, &RecoveryBrowser::loadingFinished, &loop, &QEventLoop::quit);
    clock.start();
    ticks.start();
    browser.OpenFile(QString::fromStdString(path));
    loop.exec();
    first += static_cast<double>(first_ms);
    whole += static_cast<double>(clock.elapsed());
    longest_gap = std::max(longest_gap, static_cast<double>(gap));
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["first_form_ms"] = first / n;
  state.counters["whole_ms"] = whole / n;
  state.counters["longest_loop_wait_ms"] = longest_gap;
}
BENCHMARK(BM_BrowserOpensLargeProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace formdig

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
