// The handheld platform's hooks: a log line and a no-op (see wince.h).
#include "platform/wince.h"

#include "core/log.h"

void main_wnd_enable(int enabled) { d_printf("%s:%d main_wnd_enabled not finished in wince port.", "wince_main", 101); }

void wince_taskbar(win_window* hWnd, int show) {}
