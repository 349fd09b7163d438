// The Steps window. Its rows are made from the guidance steps each time it opens;
// the row texts live in one array owned here until the window closes. Closing
// forgets the record, so each opening starts at the top of the list.
#include "gui/steps_window.h"

#include <cstdio>

#include "core/allocator.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/view_state.h"
#include "draw/view.h"
#include "guidance/guidance.h"

GUIWindow wsteps;

namespace {

enum { STEPSWIN_UNDEF = 0, STEPSWIN_CLOSE = 1, STEPSWIN_LIST = 2 };
constexpr int ROW_LEN = 160;

char** rows = nullptr;  // owned: the row pointers, then the texts, in one block

void rows_free() {
  ml_free(rows);
  rows = nullptr;
  wsteps.lists[0].data = nullptr;
}

// "250 m  Turn left onto Carrer Major": the distance from the step before.
void rows_make() {
  rows_free();
  const gd_steps& s = guidance.steps;
  const int n = s.cnt;
  rows = static_cast<char**>(ml_malloc(static_cast<int>(sizeof(char*)) * (n + 1) + ROW_LEN * n));
  char* text = reinterpret_cast<char*>(rows + n + 1);
  for (int i = 0; i < n; i++) {
    char dist[32] = "", what[256];
    if (i > 0) gd_distance_text(s.step[i - 1].distance_km, 0, dist, sizeof dist);
    gd_instruction(&s.step[i], what, sizeof what);
    rows[i] = text + ROW_LEN * i;
    snprintf(rows[i], ROW_LEN, "%s%s%s", dist, dist[0] ? "  " : "", what);
  }
  rows[n] = nullptr;
}

void steps_closed() {
  rows_free();
  guiwindow_close(&wsteps);
}

}  // namespace

void gui_steps_show() {
  if (!wsteps.screen) guiwindow_new(&wsteps, 230, 260);
  wsteps.callback_close = steps_closed;
  wsteps.screen_changed = 1;
  wsteps.style = WGUI_S_HCENTER | WGUI_S_VCENTER;
  snprintf(wsteps.title, sizeof wsteps.title, "Steps");
  gui_button_set(&wsteps.buttons[0], STEPSWIN_CLOSE, 5, 232, 60, 20, "Close", gui_steps_close);
  rows_make();
  GUIList& list = wsteps.lists[0];
  list.x = 5;
  list.y = 18;
  list.w = 220;
  list.h = 208;
  list.id = STEPSWIN_LIST;
  list.data = rows;
  list.vs = guidance.next > 0 ? guidance.next - 1 : 0;  // the step ahead near the top
  list.selected = -1;
  list.callback_selectitem = gui_steps_select;
  gui_show(&wsteps);
}

void gui_steps_close(int x, int y) { gui_close(); }

void gui_steps_select(int nr) {
  if (nr < 0 || nr >= guidance.steps.cnt) return;
  view_lon = guidance.steps.step[nr].pos.lon;
  view_lat = guidance.steps.step[nr].pos.lat;
  draw_del_flag(DRAW_GPSFOLLOW);
  gui_close();
}

void gui_steps_command() {
  if (guidance.steps.cnt < 2) {
    d_printf("Steps: there is no route to follow");
    main_wnd_notice("Steps: there is no route to follow");
    return;
  }
  gui_steps_show();
}
