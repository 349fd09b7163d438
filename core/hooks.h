// The host interface: calls from any module up into the program that runs it (the
// message pump, the status line, notices, a frame) and the fatal path. The shell
// registers its handlers at start; until then (tools, tests) each call does
// nothing, which is exactly how the lower modules behave without a window.
//
// Upcalls that belong to a feature are not here: the module that raises them owns
// a struct of slots in its own header (overlay in draw/overlay.h, gps_hook in
// gps/file_device.h, gui_hook in gui/mainmenu.h), the shell fills them, and the
// raiser calls a slot only when it is set. The host interface is called through the
// main_wnd_* functions below, which do that check.
#pragma once

struct shell_hooks {
  int (*wnd_update)();                         // dispatch at most one pending message
  int (*wnd_wait)();                           // sleep until a message is there, dispatch it
  void (*wnd_loop)(long long cur, long long max);  // pump during long loops
  void (*wnd_status)(const char* text, int progress);  // status line of the map
  void (*wnd_notice)(const char* text);        // a failure shown on the map for a while
  void (*frame)();                             // draw one frame (the renderer's draw)
};

extern shell_hooks shell;

int main_wnd_update();
// Sleeps until a message arrives (input, paint, a due timer) and dispatches it: 1.
// -1 when the program is quitting (the quit stays for the outer loop) or no message
// can ever arrive. Without a wait of the shell it is main_wnd_update.
int main_wnd_wait();
void main_wnd_loop(long long cur, long long max);
void main_wnd_status(const char* text, int progress);
// A failure the user must see, not only the log (a download, an export that did not
// happen): shown on the map for a few seconds. The caller logs it as well.
void main_wnd_notice(const char* text);
void shell_draw_frame();
// Meant to block user input around a long operation; only logs on this platform.
void main_wnd_enable(int enabled);

// What errorexit runs before the process ends: a program or tool restores stderr,
// prints the reason (the last log line) and removes its temporary output. Hooks run
// last added first, each at most once, also when a hook itself ends in errorexit.
using fatal_fn = void (*)(int status, const char* reason, void* arg);
constexpr int FATAL_HOOKS_MAX = 8;

// Adds a hook; 0, or -1 with a log line when FATAL_HOOKS_MAX hooks are in place.
int fatal_hook_add(fatal_fn fn, void* arg);
// Removes the hook added with this fn and arg (once its output is safe); a hook
// that is not there is ignored.
void fatal_hook_remove(fatal_fn fn, void* arg);
// Runs every hook and forgets it. errorexit calls this; can't fail.
void fatal_hooks_run(int status, const char* reason);
