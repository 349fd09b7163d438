// What a long operation pays per main_wnd_update when nothing waits (the download,
// the index sort and saving all blocks call it once per step), and what one pointer
// move costs from Qt event to dispatched message. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>

#include "core/hooks.h"
#include "platform/qt_shell.h"
#include "platform/shell.h"
#include "platform/winmsg.h"

namespace {

lresult_t quiet_proc(win_window* w, unsigned msg, wparam_t wp, lparam_t lp) { return 0; }

void BM_pump_idle_without_window_system(benchmark::State& state) {
  win_reset();
  win_native = win_native_ops{};
  shell_register_hooks();
  win_register_class("B", quiet_proc, 0);
  win_create_window("B", "B", 240, 320);
  for (auto _ : state) benchmark::DoNotOptimize(main_wnd_update());
  state.SetLabel("main_wnd_update, empty queue, no window system");
}
BENCHMARK(BM_pump_idle_without_window_system);

void BM_pump_idle_with_qt_window(benchmark::State& state) {
  win_reset();
  qt_shell_install();
  shell_register_hooks();
  InitApplication(nullptr);
  InitInstance(nullptr, 1);
  for (int i = 0; i < 10; i++) main_wnd_update();
  win_kill_timer(hMainWnd, 1);  // ticks would be dispatched, not idle
  win_validate(hMainWnd);
  for (auto _ : state) benchmark::DoNotOptimize(main_wnd_update());
  win_destroy_window(hMainWnd);
  state.SetLabel("main_wnd_update, empty queue, offscreen Qt window");
}
BENCHMARK(BM_pump_idle_with_qt_window);

void BM_post_and_take(benchmark::State& state) {
  win_reset();
  win_native = win_native_ops{};
  win_register_class("B", quiet_proc, 0);
  win_window* w = win_create_window("B", "B", 240, 320);
  win_msg m;
  for (auto _ : state) {
    win_post(w, WM_KEYUP, 65, 0);
    win_peek(&m, 1);
    win_dispatch(&m);
  }
  state.SetLabel("one message posted, taken and dispatched");
}
BENCHMARK(BM_post_and_take);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
