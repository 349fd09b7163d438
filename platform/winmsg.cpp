// The thread queue. Invariant: posted messages leave in the order they came; quit,
// paint and timer messages are never stored, they are made at fetch time from the
// flags below, which is what coalesces them and puts them behind any input.
#include "platform/winmsg.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/log.h"

// Windows, classes, timers and messages live in fixed tables shared by all functions here, without
// locks, so calls belong on one thread. A message reaches its class procedure either directly
// through win_send, or through win_post, the ring, win_get and win_dispatch. A class must be
// registered before a window of it is created, and a timer needs a live window. Destroying a
// window frees its slot and clears its timers and queued messages.
struct win_window {
  int alive;
  int cls;            // index into classes
  int paint_pending;  // a WM_PAINT is owed
  int shown;
};

// Each call made here tests its pointer first, so the empty table runs without a display.
win_native_ops win_native = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

long long steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int WIN_MAX_CLASSES = 8;
constexpr int WIN_MAX_WINDOWS = 8;
constexpr int WIN_MAX_TIMERS = 16;
constexpr int WIN_QUEUE_MAX = 4096;

struct win_class_rec {
  char name[64];
  win_proc proc;
  unsigned style;
};

struct win_timer {
  win_window* hwnd;     // null: free slot
  uintptr_t id;
  int period;
  long long next_due;   // clock value from which the next tick may be made
};

win_class_rec classes[WIN_MAX_CLASSES];
int classes_cnt = 0;
win_window windows[WIN_MAX_WINDOWS];
win_timer timers[WIN_MAX_TIMERS];

win_msg queue[WIN_QUEUE_MAX];
int queue_head = 0;  // oldest message
int queue_cnt = 0;

int quit_pending = 0;
int quit_code = 0;

// Index 0 is the oldest message. With the head at 4095, index 1 wraps to slot 0. Index queue_cnt
// is the first free place, which win_post fills.
win_msg& queue_at(int i) { return queue[(queue_head + i) % WIN_QUEUE_MAX]; }

// Compacts in place: kept never passes i, so no unread message is overwritten and the order holds.
// Dropping A from A, B, A moves B to index 0 and leaves a count of 1.
void queue_drop_window(win_window* w) {
  int kept = 0;
  for (int i = 0; i < queue_cnt; i++) {
    win_msg m = queue_at(i);
    if (m.hwnd != w) queue_at(kept++) = m;
  }
  queue_cnt = kept;
}

win_window* paint_candidate() {
  for (auto& w : windows)
    if (w.alive && w.paint_pending) return &w;
  return nullptr;
}

win_timer* due_timer(long long now) {
  win_timer* best = nullptr;
  // The longest overdue timer wins; on a tie the lower slot does.
  for (auto& t : timers)
    if (t.hwnd && t.next_due <= now && (!best || t.next_due < best->next_due)) best = &t;
  return best;
}

// Milliseconds until the earliest timer is due, -1 without timers.
int next_timer_wait(long long now) {
  long long best = -1;
  for (auto& t : timers) {
    if (!t.hwnd) continue;
    long long d = t.next_due - now;
    // An overdue timer counts as 0, because a negative value in best means that no timer was found
    // yet.
    if (d < 0) d = 0;
    if (best < 0 || d < best) best = d;
  }
  return static_cast<int>(best);
}

}  // namespace

long long (*win_clock_ms)() = steady_ms;

unsigned short win_register_class(const char* name, win_proc proc, unsigned style) {
  if (!name || !name[0] || !proc || classes_cnt >= WIN_MAX_CLASSES) return 0;
  for (int i = 0; i < classes_cnt; i++)
    if (strcmp(classes[i].name, name) == 0) return 0;
  win_class_rec& c = classes[classes_cnt++];
  snprintf(c.name, sizeof(c.name), "%s", name);
  c.proc = proc;
  c.style = style;
  // The first class gets 0xc001, so an atom is never the 0 that reports failure.
  return static_cast<unsigned short>(0xc000 + classes_cnt);
}

win_window* win_create_window(const char* class_name, const char* caption, int width, int height) {
  int cls = -1;
  for (int i = 0; i < classes_cnt; i++)
    if (strcmp(classes[i].name, class_name) == 0) cls = i;
  if (cls < 0) return nullptr;
  win_window* w = nullptr;
  for (auto& slot : windows)
    if (!slot.alive) {
      w = &slot;
      break;
    }
  if (!w) return nullptr;
  *w = win_window{1, cls, 1, 0};
  // The slot is already alive here, so calls that create makes with w pass win_is_window.
  if (win_native.create && !win_native.create(w, caption, width, height)) {
    w->alive = 0;
    return nullptr;
  }
  // A refusal goes through the full destruction, so the procedure also receives WM_DESTROY after
  // returning -1.
  if (classes[cls].proc(w, WM_CREATE, 0, 0) == -1) {
    win_destroy_window(w);
    return nullptr;
  }
  return w;
}

int win_is_window(win_window* w) {
  // The range is tested before alive is read, so a pointer from elsewhere is not dereferenced.
  return w && w >= windows && w < windows + WIN_MAX_WINDOWS && w->alive;
}

int win_destroy_window(win_window* w) {
  if (!win_is_window(w)) return 0;
  // Sent while the window still counts as alive, so the handler can use it. Timers it sets and
  // messages it posts for w are cleared below.
  classes[w->cls].proc(w, WM_DESTROY, 0, 0);
  w->alive = 0;
  for (auto& t : timers)
    if (t.hwnd == w) t.hwnd = nullptr;
  queue_drop_window(w);
  if (win_native.destroy) win_native.destroy(w);
  return 1;
}

void win_show_window(win_window* w, int show) {
  if (!win_is_window(w)) return;
  w->shown = show;
  if (win_native.show) win_native.show(w, show);
}

void win_update_window(win_window* w) {
  if (!win_is_window(w) || !w->paint_pending) return;
  // Cleared before the handler runs, so an invalidate made while painting survives as a new
  // request.
  w->paint_pending = 0;
  win_send(w, WM_PAINT, 0, 0);
}

void win_invalidate(win_window* w) {
  if (win_is_window(w)) w->paint_pending = 1;
}

void win_validate(win_window* w) {
  if (win_is_window(w)) w->paint_pending = 0;
}

lresult_t win_def_proc(win_window* hwnd, unsigned msg, wparam_t wparam, lparam_t lparam) {
  if (msg == WM_CLOSE) win_destroy_window(hwnd);
  return 0;
}

lresult_t win_send(win_window* hwnd, unsigned msg, wparam_t wparam, lparam_t lparam) {
  if (!win_is_window(hwnd)) return 0;
  return classes[hwnd->cls].proc(hwnd, msg, wparam, lparam);
}

int win_post(win_window* hwnd, unsigned msg, wparam_t wparam, lparam_t lparam) {
  if (hwnd && !win_is_window(hwnd)) return 0;
  if (msg == WM_MOUSEMOVE && queue_cnt > 0) {
    win_msg& last = queue_at(queue_cnt - 1);
    // Only the newest message may be merged, so a move never crosses a click: move 1, down, move
    // 2, move 3 becomes move 1, down, move 3.
    if (last.message == WM_MOUSEMOVE && last.hwnd == hwnd) {
      last.wparam = wparam;
      last.lparam = lparam;
      return 1;
    }
  }
  if (queue_cnt >= WIN_QUEUE_MAX) {
    d_printf("win_post: queue full, message 0x%x dropped", msg);
    return 0;
  }
  queue_at(queue_cnt++) = win_msg{hwnd, msg, wparam, lparam};
  return 1;
}

void win_post_quit(int exit_code) {
  quit_pending = 1;
  quit_code = exit_code;
}

uintptr_t win_set_timer(win_window* w, uintptr_t id, int period_ms) {
  // Id 0 is refused because 0 is the failure result.
  if (!win_is_window(w) || id == 0) return 0;
  if (period_ms < WIN_TIMER_MIN_MS) period_ms = WIN_TIMER_MIN_MS;
  win_timer* slot = nullptr;
  // A timer with the same window and id is looked for before a free slot, so setting it again
  // restarts it with the new period instead of adding a second one.
  for (auto& t : timers)
    if (t.hwnd == w && t.id == id) slot = &t;
  for (auto& t : timers)
    if (!slot && !t.hwnd) slot = &t;
  if (!slot) return 0;
  *slot = win_timer{w, id, period_ms, win_clock_ms() + period_ms};
  return id;
}

int win_kill_timer(win_window* w, uintptr_t id) {
  // Testing t.hwnd keeps a null w from matching a free slot.
  for (auto& t : timers)
    if (t.hwnd && t.hwnd == w && t.id == id) {
      t.hwnd = nullptr;
      return 1;
    }
  return 0;
}

int win_peek(win_msg* m, int remove) {
  if (queue_cnt > 0) {
    *m = queue_at(0);
    if (remove) {
      queue_head = (queue_head + 1) % WIN_QUEUE_MAX;
      queue_cnt--;
    }
    return 1;
  }
  if (quit_pending) {
    *m = win_msg{nullptr, WM_QUIT, static_cast<wparam_t>(quit_code), 0};
    // The quit is delivered once. A nested loop that removes it must post it again for the outer
    // loop to see it.
    if (remove) quit_pending = 0;
    return 1;
  }
  if (win_window* w = paint_candidate()) {
    *m = win_msg{w, WM_PAINT, 0, 0};
    if (remove) w->paint_pending = 0;
    return 1;
  }
  long long now = win_clock_ms();
  if (win_timer* t = due_timer(now)) {
    *m = win_msg{t->hwnd, WM_TIMER, static_cast<wparam_t>(t->id), 0};
    // Counted from now, not from the missed due time: a 100 ms timer due at 1000 but fetched at
    // 1350 is next due at 1450, with no burst of late ticks.
    if (remove) t->next_due = now + t->period;
    return 1;
  }
  return 0;
}

int win_get(win_msg* m) {
  for (;;) {
    if (win_native.poll) win_native.poll();
    if (win_peek(m, 1)) return m->message == WM_QUIT ? 0 : 1;
    // Reached only with nothing pending. The wait ends by the next timer's due time, and the loop
    // then polls and looks again, since waking does not prove that a message came.
    int timeout = next_timer_wait(win_clock_ms());
    if (win_native.wait) {
      win_native.wait(timeout);
    } else if (timeout >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    } else {
      return -1;  // nothing could ever wake us
    }
  }
}

void win_translate(const win_msg* m) {
  if (m->message != WM_KEYDOWN) return;
  wparam_t k = m->wparam;
  // Posted, so the character comes after messages already waiting. The code passes unchanged: key
  // 65 gives WM_CHAR 65.
  if (k == 8 || k == 13 || k == 27 || (k >= 32 && k < 127)) win_post(m->hwnd, WM_CHAR, k, m->lparam);
}

lresult_t win_dispatch(const win_msg* m) {
  if (!m->hwnd) return 0;  // thread messages have no procedure
  return win_send(m->hwnd, m->message, m->wparam, m->lparam);
}

// Clears the tables without sending WM_DESTROY or calling win_native.destroy; win_native and
// win_clock_ms keep their values.
void win_reset() {
  memset(classes, 0, sizeof(classes));
  classes_cnt = 0;
  memset(windows, 0, sizeof(windows));
  memset(timers, 0, sizeof(timers));
  queue_head = queue_cnt = 0;
  quit_pending = quit_code = 0;
}
