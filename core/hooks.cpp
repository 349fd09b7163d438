// Forwarders of the upward calls and the fatal hooks; see hooks.h.
#include "core/hooks.h"

#include "core/log.h"

shell_hooks shell = {};

int main_wnd_update() { return shell.wnd_update ? shell.wnd_update() : 0; }

int main_wnd_wait() { return shell.wnd_wait ? shell.wnd_wait() : main_wnd_update(); }

void main_wnd_loop(long long cur, long long max) {
  if (shell.wnd_loop) shell.wnd_loop(cur, max);
}

void main_wnd_status(const char* text, int progress) {
  if (shell.wnd_status) shell.wnd_status(text, progress);
}

void main_wnd_notice(const char* text) {
  if (shell.wnd_notice) shell.wnd_notice(text);
}

void shell_draw_frame() {
  if (shell.frame) shell.frame();
}


namespace {

struct fatal_hook {
  fatal_fn fn;
  void* arg;
};
fatal_hook fatal_hooks[FATAL_HOOKS_MAX];  // in the order added; run from the top
int fatal_nhooks = 0;

}  // namespace

int fatal_hook_add(fatal_fn fn, void* arg) {
  if (fatal_nhooks == FATAL_HOOKS_MAX) {
    d_printf("fatal_hook_add: all %d hooks in use", FATAL_HOOKS_MAX);
    return -1;
  }
  fatal_hooks[fatal_nhooks++] = {fn, arg};
  return 0;
}

void fatal_hook_remove(fatal_fn fn, void* arg) {
  // Searched from the top, so of two equal entries the one added last goes and the older stays.
  for (int i = fatal_nhooks - 1; i >= 0; i--) {
    if (fatal_hooks[i].fn != fn || fatal_hooks[i].arg != arg) continue;
    // Closing the gap keeps the order: taking B out of A, B, C leaves A, C, still run as C, then
    // A.
    for (int k = i; k + 1 < fatal_nhooks; k++) fatal_hooks[k] = fatal_hooks[k + 1];
    fatal_nhooks--;
    return;
  }
}

void fatal_hooks_run(int status, const char* reason) {
  // Taken off before it runs: a hook that fails fatally itself is not run again.
  while (fatal_nhooks > 0) {
    // Copied by value, as a hook that adds another would overwrite this slot.
    fatal_hook h = fatal_hooks[--fatal_nhooks];
    h.fn(status, reason ? reason : "", h.arg);
  }
}

void main_wnd_enable(int enabled) { d_printf("%s:%d main_wnd_enabled not finished in wince port.", "wince_main", 101); }
