// Our own window-message layer: one thread queue with the semantics the shell was
// written for. Posted messages come out in order; a quit request, then a pending
// paint, then a due timer are generated only when nothing else waits, so a paint
// is coalesced and a tick never starves input. Display-free: the native window
// system (Qt) plugs in through win_native and only ever feeds this queue.
#pragma once

#include <cstdint>

using wparam_t = uint64_t;
using lparam_t = int64_t;
using lresult_t = intptr_t;

struct win_window;

// Message numbers (the classic values, so logs read familiar).
enum : unsigned {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_SIZE = 0x0005,
  WM_PAINT = 0x000f,
  WM_CLOSE = 0x0010,
  WM_CANCELMODE = 0x001f,  // ends the press in progress without acting (a touch became a pinch)
  WM_QUIT = 0x0012,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_UNICHAR = 0x0109,  // a typed character as its Unicode code point
  WM_COMMAND = 0x0111,
  WM_TIMER = 0x0113,
  WM_GESTURE = 0x0119,  // a pinch step: wparam the zoom factor in 1/65536, lparam its centre
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_MOUSEWHEEL = 0x020a,  // wparam the signed delta (120 a notch), lparam the pointer
};

// Timers shorter than this are raised to it, so an idle program does not spin.
constexpr int WIN_TIMER_MIN_MS = 10;

struct win_msg {
  win_window* hwnd;
  unsigned message;
  wparam_t wparam;
  lparam_t lparam;
};

using win_proc = lresult_t (*)(win_window* hwnd, unsigned msg, wparam_t wparam, lparam_t lparam);

// Pointer position packing of the mouse messages: x in the low 16 bits, y above,
// both signed (a pointer held beyond the left or top edge reports negative values).
constexpr lparam_t win_makelparam(int x, int y) {
  return static_cast<lparam_t>((static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xffffu));
}
constexpr int win_lparam_x(lparam_t l) { return static_cast<int>(static_cast<int16_t>(l & 0xffff)); }
constexpr int win_lparam_y(lparam_t l) { return static_cast<int>(static_cast<int16_t>((l >> 16) & 0xffff)); }

// What the native window system provides. Every member may be null (no display):
// then windows exist only here and waiting sleeps until the next timer is due.
struct win_native_ops {
  void (*poll)();                    // move pending native events into our queue, never block
  void (*wait)(int timeout_ms);      // block until a native event or the timeout (-1: none)
  int (*create)(win_window* w, const char* caption, int width, int height);  // 0 fails
  void (*show)(win_window* w, int show);
  void (*destroy)(win_window* w);
  void (*fullscreen)(win_window* w);  // toggles full screen
};
extern win_native_ops win_native;

// Milliseconds of a monotonic clock; tests put a clock of their own here.
extern long long (*win_clock_ms)();

// Registers a window class; returns a non-zero 16-bit atom, 0 when the name is taken
// or empty or the table is full.
unsigned short win_register_class(const char* name, win_proc proc, unsigned style);
// Creates a window of a registered class and sends it WM_CREATE (before it is shown).
// Null when the class is unknown, the native window fails, or WM_CREATE returns -1.
win_window* win_create_window(const char* class_name, const char* caption, int width, int height);
// Sends WM_DESTROY, then removes the native window and every message still queued for
// it. Returns 0 for a window that is not alive.
int win_destroy_window(win_window* w);
int win_is_window(win_window* w);
void win_show_window(win_window* w, int show);
// Sends WM_PAINT at once when a paint is pending (the forced first paint).
void win_update_window(win_window* w);
// Asks for a paint; any number of requests before it is delivered give one WM_PAINT.
void win_invalidate(win_window* w);
// Marks the window painted (the paint handler's part of the paint cycle).
void win_validate(win_window* w);
// Handling of the messages a window procedure does not handle itself: a close
// request destroys the window, everything else returns 0.
lresult_t win_def_proc(win_window* hwnd, unsigned msg, wparam_t wparam, lparam_t lparam);
lresult_t win_send(win_window* hwnd, unsigned msg, wparam_t wparam, lparam_t lparam);

// Appends a message (hwnd may be null: a thread message). Consecutive pointer moves
// to the same window are merged into the latest. Returns 0 when the queue is full.
int win_post(win_window* hwnd, unsigned msg, wparam_t wparam, lparam_t lparam);
// The loop's next fetch returns WM_QUIT with this code once no posted message waits.
void win_post_quit(int exit_code);

// A repeating timer: a WM_TIMER with wparam id, generated when due and nothing else is
// pending; ticks that fall due meanwhile are not stored. Returns id, 0 on failure.
uintptr_t win_set_timer(win_window* w, uintptr_t id, int period_ms);
int win_kill_timer(win_window* w, uintptr_t id);

// Takes the next message if one is pending (remove 0: leaves it queued). Returns 1
// when *m was filled, 0 otherwise. Never blocks; does not poll the native side.
int win_peek(win_msg* m, int remove);
// Blocks until a message is there. Returns 0 for WM_QUIT (its code in m->wparam),
// 1 otherwise; -1 when no message can ever arrive (no window, timer or native side).
int win_get(win_msg* m);
// Key-down messages also produce a character message for printable keys.
void win_translate(const win_msg* m);
lresult_t win_dispatch(const win_msg* m);

// Drops every window, class, timer and queued message (tests start each case clean).
void win_reset();
