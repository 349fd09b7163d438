// The handheld platform's hooks: a log line and a no-op (see wince.h).
#include "platform/wince.h"

#include "core/log.h"


void wince_taskbar(win_window* hWnd, int show) {}
