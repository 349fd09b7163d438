// The search window. It registers no close callback, so its record (image, focus)
// stays as it is between openings; gui_search_show fills the slots again.
#include "gui/search.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/log.h"
#include "core/view_state.h"
#include "draw/primitives.h"
#include "draw/renderer.h"
#include "draw/view.h"
#include "map/download.h"
#include "map/search_find.h"

GUIWindow wsearch;
map_search_data search_data[SEARCH_MAXRESULTS];
int search_data_cnt = 0;
int search_data_cur = -1;
int search_mark_on = 0;
map_pos search_mark_pos = {0, 0};

namespace {

char search_rows[SEARCH_MAXRESULTS][GUI_TEXTLEN];
char* search_row_ptrs[SEARCH_MAXRESULTS + 1];
iPoint map_press = {-1000, -1000};  // where the last press the map got was

// "Name, Town  1.2 km NE": the row of a result in the list.
void make_row(int i, const map_search_hit& h) {
  const char* town = map_search_town(h);
  char dist[32] = "";
  if (h.dist_km >= 0 && std::isfinite(h.dist_km))
    snprintf(dist, sizeof dist, h.dist_km < 10 ? "  %.1f km %s" : "  %.0f km %s", static_cast<double>(h.dist_km),
             map_search_compass(h.bearing));
  snprintf(search_rows[i], GUI_TEXTLEN, "%.100s%s%.60s%s", h.d.name, *town ? ", " : "", town, dist);
  search_row_ptrs[i] = search_rows[i];
}

bool on_earth(const map_search_data& d) {
  return std::isfinite(d.lon) && std::isfinite(d.lat) && std::fabs(d.lon) <= 180.0f && std::fabs(d.lat) <= 90.0f;
}

void button(int slot, int id, int x, int y, int w, const char* caption, void (*clicked)(int, int)) {
  gui_button_set(&wsearch.buttons[slot], id, x, y, w, 20, caption, clicked);
}

GUIEntry& entry() { return wsearch.entrys[0]; }
GUILabel& label() { return wsearch.labels[0]; }

}  // namespace

void gui_search_show() {
  if (!wsearch.screen) guiwindow_new(&wsearch, 220, 140);
  wsearch.screen_changed = 1;
  wsearch.style = WGUI_S_HCENTER | WGUI_S_VTOP;
  wsearch.title[0] = 0;
  GUIEntry& e = entry();
  e.x = 5;
  e.y = 5;
  e.w = 210;
  e.h = 20;
  e.id = SEARCHWIN_TEXT;
  e.text[0] = 0;
  e.curpos = 4;  // clamped to the empty text at the first draw
  e.callback_enter = gui_search_search;
  button(0, SEARCHWIN_PREV, 5, 35, 20, "<", [](int, int) { gui_search_prev(); });
  GUILabel& l = label();
  l.x = 35;
  l.y = 37;
  l.id = SEARCHWIN_LABEL;
  snprintf(l.text, sizeof l.text, "0/0");
  l.textcol = &color[COLOR_white][3];
  button(1, SEARCHWIN_NEXT, 85, 35, 20, ">", [](int, int) { gui_search_next(); });
  button(2, SEARCHWIN_SEARCH, 110, 35, 50, "Search", [](int, int) { gui_search_search(); });
  button(3, SEARCHWIN_REFRESH, 165, 35, 30, "Ref", [](int, int) { gui_search_refresh(); });
  button(4, SEARCHWIN_CLOSE, 200, 35, 15, "X", [](int, int) { gui_search_close(); });
  GUIList& list = wsearch.lists[0];
  list.x = 5;
  list.y = 60;
  list.w = 210;
  list.h = 4 * GUI_LISTROW + 10;
  list.id = SEARCHWIN_LIST;
  list.data = search_row_ptrs;
  list.callback_selectitem = gui_search_selitem;
  gui_show(&wsearch);
}

void gui_search_close() { gui_close(); }

void gui_search_search() {
  d_printf("search for %s", entry().text);
  static map_search_hit hits[SEARCH_MAXRESULTS];
  const map_pos centre{view_lon, view_lat};
  int n = map_search_find(entry().text, &centre, hits, SEARCH_MAXRESULTS);
  // A damaged or hostile index may hold positions off the globe: jumping there
  // would leave the view (and the saved config) at a latitude of 129 degrees.
  search_data_cnt = 0;
  for (int i = 0; i < n; i++) {
    const map_search_data& d = hits[i].d;
    if (on_earth(d)) {
      make_row(search_data_cnt, hits[i]);
      search_data[search_data_cnt++] = d;
    } else {
      d_printf("search: '%.40s' has no position on earth (%g, %g); left out", d.name, static_cast<double>(d.lon),
               static_cast<double>(d.lat));
    }
  }
  search_row_ptrs[search_data_cnt] = nullptr;
  wsearch.lists[0].vs = 0;
  search_mark_on = 0;
  gui_search_switch(0);
}

void gui_search_next() {
  d_printf("search_data_cur:%d", search_data_cur);
  gui_search_switch(search_data_cur + 1);
  d_printf("search_data_cur:%d", search_data_cur);
}

void gui_search_prev() {
  d_printf("search_data_cur:%d", search_data_cur);
  gui_search_switch(search_data_cur - 1);
  d_printf("search_data_cur:%d", search_data_cur);
}

void gui_search_switch(int pos) {
  d_printf("gui_search_switch %d to %d", search_data_cur, pos);
  search_data_cur = pos;
  if (search_data_cnt < 1)
    search_data_cur = -1;
  else if (pos >= search_data_cnt)
    search_data_cur = 0;
  else if (pos < 0)
    search_data_cur = search_data_cnt - 1;
  GUIList& list = wsearch.lists[0];
  list.selected = search_data_cur;
  if (search_data_cur < 0) {
    snprintf(label().text, sizeof label().text, "0");
    return;
  }
  const int rows = list.h / GUI_LISTROW;  // the shown row stays in sight
  if (search_data_cur < list.vs || search_data_cur >= list.vs + rows) list.vs = search_data_cur - rows / 2;
  const map_search_data& d = search_data[search_data_cur];
  snprintf(label().text, sizeof label().text, "%d of %d", search_data_cur + 1, search_data_cnt);
  snprintf(entry().text, sizeof entry().text, "%s", d.name);
  view_lon = d.lon;
  view_lat = d.lat;
  draw_del_flag(DRAW_GPSFOLLOW);  // the view stays at the result, as at a favourite
  search_mark_on = 1;
  search_mark_pos = {d.lon, d.lat};
  wsearch.screen_changed = 1;
  entry().curpos = gui_utf8_length(entry().text);
  draw();
}

void gui_search_refresh() {
  // Unlike the menu's refresh, this leaves its window open and ignores a selection.
  map_refresh(view_lon, view_lat);
  draw_redrawmap();
  draw();
}

void gui_search_selitem(int nr) {
  if (nr < 0 || nr >= search_data_cnt) return;
  gui_search_switch(nr);
}

// A red ring with a dot in the middle at the result (the favourites' crosses are pink).
void gui_search_draw_mark() {
  if (!search_mark_on || !img_screen) return;
  iPoint o = draw_geo2screen(view_lon, view_lat, search_mark_pos.lon, search_mark_pos.lat);
  int x = draw_screensize.x / 2 + o.x, y = draw_screensize.y / 2 + o.y;
  if (x < -10 || x > img_screen->width + 10 || y < -10 || y > img_screen->height + 10) return;
  struct color& c = color[COLOR_red][3];
  const line_style ls{c, c, 3.0f};
  const int r = 9;
  for (int k = 0; k < 16; k++) {
    double a0 = k * MAP_PI / 8, a1 = (k + 1) * MAP_PI / 8;
    draw_line(img_screen, x + static_cast<int>(r * std::cos(a0)), y + static_cast<int>(r * std::sin(a0)),
              x + static_cast<int>(r * std::cos(a1)), y + static_cast<int>(r * std::sin(a1)), ls);
  }
  draw_rectangle(img_screen, x - 1, y - 1, x + 1, y + 1, line_style{c, c, 2.0f});
}

// A press and release close together on the map is a tap: the marker goes.
void gui_search_map_event(const GUIEvent& ev) {
  if (ev.event == EGUI_MOUSEPRESSED) map_press = ev.mousepos;
  if (ev.event == EGUI_MOUSERELEASED && std::abs(ev.mousepos.x - map_press.x) < 8 &&
      std::abs(ev.mousepos.y - map_press.y) < 8 && search_mark_on) {
    search_mark_on = 0;
    draw();
  }
}
