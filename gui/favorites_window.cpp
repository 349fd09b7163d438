// The favourites window. Opening it loads the file afresh; closing it (Close, the
// jump of a selected row, Escape in the entry) saves the store when it changed. The record is
// reset only at its first opening, so the list's selection, scroll position and the
// focus carry over to the next one: Del and Ren act on the row selected last.
#include <cstdio>

#include "core/allocator.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/view_state.h"
#include "gui/favorites.h"

GUIWindow wfav;
GUIList* fav_list = nullptr;
GUIEntry* fav_name = nullptr;
char** fl_array = nullptr;
int fl_array_cnt = 0;

namespace {

struct fav_button {
  int id;
  int x, y;
  const char* caption;
  void (*clicked)(int x, int y);
};

const fav_button fav_buttons[] = {
    {FAVWIN_CLOSE, 5, 210, "Close", gui_fav_close},
    {FAVWIN_ADD, 5, 15, "Add", gui_fav_add},
    {FAVWIN_DEL, 70, 15, "Del", gui_fav_del},
    {FAVWIN_REN, 135, 15, "Ren", gui_fav_ren},
};

void entry_clear() {
  fav_name->text[0] = 0;
  fav_name->curpos = 0;
}

}  // namespace

void gui_fav_show() {
  fav_new();
  fav_load(fav_getfilename());
  if (!wfav.screen) guiwindow_new(&wfav, 220, 240);
  wfav.callback_close = gui_fav_callback_close;
  wfav.screen_changed = 1;
  wfav.style = WGUI_S_HCENTER | WGUI_S_VCENTER;
  snprintf(wfav.title, sizeof(wfav.title), "Favorites");
  int slot = 0;
  for (const fav_button& l : fav_buttons)
    gui_button_set(&wfav.buttons[slot++], l.id, l.x, l.y, 60, 20, l.caption, l.clicked);
  GUIList& list = wfav.lists[0];
  list.x = 5;
  list.y = 45;
  list.w = 210;
  list.h = 130;
  list.id = FAVWIN_LIST;
  list.callback_selectitem = gui_fav_selitem;
  GUIEntry& entry = wfav.entrys[0];
  entry.x = 5;
  entry.y = 180;
  entry.w = 210;
  entry.h = 20;
  entry.id = FAVWIN_NAME;
  fav_list = &list;
  fav_name = &entry;
  entry_clear();
  gui_fav_refresh();
  gui_show(&wfav);
}

void gui_fav_close(int x, int y) { gui_close(); }

void gui_fav_callback_close() {
  // an unchanged store leaves the user's file alone
  if (fav_changed() && fav_save(fav_getfilename()) != 0) main_wnd_notice("Favourites not saved: the old file stays");
  gui_fav_fl_free();
}

void gui_fav_add(int x, int y) {
  if (!fav_name->text[0]) return;
  d_printf("gui_fav_add: '%s'", fav_name->text);
  favorite f;
  f.pos = map_pos{view_lon, view_lat};
  fav_setname(f.name, fav_name->text);
  fav_add_named(&f, fav_name->text);
  gui_fav_refresh();
}

void gui_fav_del(int x, int y) {
  if (fav_list->selected < 0) return;
  fav_del(fav_list->selected);
  gui_fav_refresh();
}

void gui_fav_ren(int x, int y) {
  int nr = fav_list->selected;
  if (nr < 0 || nr >= favorites_cnt || !fav_name->text[0]) return;
  fav_rename(nr, fav_name->text);
  gui_fav_refresh();
}

void gui_fav_selitem(int nr) {
  if (nr < 0 || nr >= favorites_cnt) {
    entry_clear();
    return;
  }
  snprintf(fav_name->text, sizeof(fav_name->text), "%s", favorites[nr].name);
  view_lon = favorites[nr].pos.lon;
  view_lat = favorites[nr].pos.lat;
  gui_close();
  draw_del_flag(DRAW_GPSFOLLOW);  // the view stays at the favourite
}

void gui_fav_refresh() {
  gui_fav_fl_create();
  entry_clear();
  fav_list->data = fl_array;
  wfav.screen_changed = 1;
}

void gui_fav_fl_create() {
  if (fl_array_cnt - 1 < favorites_cnt) {
    ml_free(fl_array);
    fl_array_cnt = 0;
    fl_array = static_cast<char**>(ml_malloc((favorites_cnt + 8) * static_cast<int>(sizeof(char*))));
    if (!fl_array) {
      d_printf("gui_fav_fl_create: no memory for the list of %d favourites", favorites_cnt);
      return;
    }
    ml_addinfo(fl_array, "favorites list");
    fl_array_cnt = favorites_cnt + 8;
  }
  for (int i = 0; i < favorites_cnt; i++) fl_array[i] = favorites[i].name;
  fl_array[favorites_cnt] = nullptr;
}

void gui_fav_fl_free() {
  ml_free(fl_array);
  fl_array = nullptr;
  fl_array_cnt = 0;
  if (fav_list) fav_list->data = nullptr;  // the list must not keep the freed rows
}
