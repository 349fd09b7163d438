// The search window. It registers no close callback, so its record (image, focus)
// stays as it is between openings; gui_search_show fills the slots again.
#include "gui/search.h"

#include <cmath>
#include <cstdio>

#include "core/config.h"
#include "core/log.h"
#include "core/view_state.h"
#include "draw/renderer.h"
#include "map/download.h"

// Looks up the typed text in the place index and keeps the usable hits in search_data, which
// outlives the window. A new search and both step buttons end in gui_search_switch, the one place
// that picks the current hit, writes label and entry, moves the view centre and draws.
GUIWindow wsearch;
map_search_data search_data[SEARCH_MAXRESULTS];
int search_data_cnt = 0;
int search_data_cur = -1;

namespace {

void button(int slot, int id, int x, int y, int w, const char* caption, void (*clicked)(int, int)) {
  gui_button_set(&wsearch.buttons[slot], id, x, y, w, 20, caption, clicked);
}

GUIEntry& entry() { return wsearch.entrys[0]; }
GUILabel& label() { return wsearch.labels[0]; }

}  // namespace

void gui_search_show() {
  if (!wsearch.screen) guiwindow_new(&wsearch, 220, 60);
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
  // Lambdas without captures convert to the plain function pointers a button holds, and drop the
  // press position.
  button(0, SEARCHWIN_PREV, 5, 35, 20, "<", [](int, int) { gui_search_prev(); });
  GUILabel& l = label();
  l.x = 35;
  l.y = 37;
  l.id = SEARCHWIN_LABEL;
  // Only the label starts over; count and current index keep their values. With the third of five
  // hits current before closing, ">" after reopening shows "4 of 5".
  snprintf(l.text, sizeof l.text, "0/0");
  l.textcol = &color[COLOR_white][3];
  button(1, SEARCHWIN_NEXT, 85, 35, 20, ">", [](int, int) { gui_search_next(); });
  button(2, SEARCHWIN_SEARCH, 110, 35, 50, "Search", [](int, int) { gui_search_search(); });
  button(3, SEARCHWIN_REFRESH, 165, 35, 30, "Ref", [](int, int) { gui_search_refresh(); });
  button(4, SEARCHWIN_CLOSE, 200, 35, 15, "X", [](int, int) { gui_search_close(); });
  gui_show(&wsearch);
}

void gui_search_close() { gui_close(); }

void gui_search_search() {
  d_printf("search for %s", entry().text);
  int n = map_search(entry().text, search_data, SEARCH_MAXRESULTS);
  // A damaged or hostile index may hold positions off the globe: jumping there
  // would leave the view (and the saved config) at a latitude of 129 degrees.
  search_data_cnt = 0;
  // Compacts in place: the write index never passes i, so no unread hit is overwritten. Of three
  // hits with the second rejected, the third moves to slot 1 and the count ends at 2.
  for (int i = 0; i < n; i++) {
    const map_search_data& d = search_data[i];
    if (std::isfinite(d.lon) && std::isfinite(d.lat) && std::fabs(d.lon) <= 180.0f && std::fabs(d.lat) <= 90.0f)
      search_data[search_data_cnt++] = d;
    else
      d_printf("search: '%.40s' has no position on earth (%g, %g); left out", d.name, static_cast<double>(d.lon),
               static_cast<double>(d.lat));
  }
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
  // The empty case comes first, or position 0 would count as past the end and select a hit that
  // doesn't exist. With five hits, 5 wraps to 0 and -1 to 4.
  if (search_data_cnt < 1)
    search_data_cur = -1;
  else if (pos >= search_data_cnt)
    search_data_cur = 0;
  else if (pos < 0)
    search_data_cur = search_data_cnt - 1;
  if (search_data_cur < 0) {
    snprintf(label().text, sizeof label().text, "0");
    return;
  }
  const map_search_data& d = search_data[search_data_cur];
  snprintf(label().text, sizeof label().text, "%d of %d", search_data_cur + 1, search_data_cnt);
  // The hit's name replaces the typed text, so pressing Search again looks for that name.
  snprintf(entry().text, sizeof entry().text, "%s", d.name);
  view_lon = d.lon;
  view_lat = d.lat;
  wsearch.screen_changed = 1;
  // The cursor counts characters, so a byte length would be too large for names with non-ASCII
  // letters: "Köln" has five bytes but needs 4.
  entry().curpos = gui_utf8_length(entry().text);
  draw();
}

void gui_search_refresh() {
  // Unlike the menu's refresh, this leaves its window open and ignores a selection.
  map_refresh(view_lon, view_lat);
  draw_redrawmap();
  draw();
}
