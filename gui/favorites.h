// The favourites: named map positions the user keeps in favorites.txt in the
// configuration directory, the window that lists, adds, renames and deletes them,
// and their markers on the map. The store (first half) is display-free; the map
// overlay reads favorites and favorites_cnt directly.
// Invariant: fl_array only ever points into the current favorites array; every
// change of the store is followed by gui_fav_refresh, which rebuilds it.
#pragma once

#include "core/geo.h"
#include "gui/gui.h"

constexpr int FAV_NAMELEN = 32;   // 31 bytes and the NUL
constexpr int FAV_GROW = 32;      // the store grows by this many entries
constexpr int FAV_LINEMAX = 1024;  // lines of the file are read up to 1023 bytes

struct favorite {
  map_pos pos;
  char name[FAV_NAMELEN];
};

extern favorite* favorites;   // null until the first entry is added
extern int favorites_alloc;   // capacity in entries
extern int favorites_cnt;     // entries in use
extern char favfilename[128];

// "%s/favorites.txt" with configpath, built into favfilename. Can't fail.
char* fav_getfilename();
// Appends every favourite of the file (one "LON # LAT :NAME" line each). A line
// counts only with both a ":" and a "#"; a counting line whose position does not
// parse (or is no place on earth, beyond +-180 or +-90) is logged and skipped. A
// missing file adds nothing; one that is not a regular file (a FIFO) is not read,
// with a log line. Does not empty the store. The lines are remembered for the save.
void fav_load(const char* filename);
// Writes the file: every line loaded stays as it was read (comments, skipped
// lines, whole names, positions as written), except the lines of favourites
// deleted (dropped), renamed (the name after the ":" changes) or overwritten
// (written anew); added favourites follow as "%f # %f :%s\n". Returns 0, or -1
// with a log line when it cannot be written: the old file then stays as it was.
int fav_save(const char* filename);
// 1 when the store changed since it was emptied or last saved.
int fav_changed();
// Overwrites entry nr when it is a valid index, else appends (growing by FAV_GROW
// when at most one spare entry is left). Without memory for growing, the entry is
// logged and dropped.
void fav_add(int nr, const favorite* f);
// Appends f under name, kept whole in the file (the store holds it cut).
void fav_add_named(const favorite* f, const char* name);
// Renames entry nr (the store cuts the name, the file keeps it whole).
void fav_rename(int nr, const char* name);
// Removes entry nr, moving the later ones down; an invalid index does nothing.
void fav_del(int nr);
// Empties the store and forgets the file's lines; its storage stays allocated.
void fav_new();
// Copies name into dst (FAV_NAMELEN bytes), cut to 31 bytes at a character
// boundary so a multi-byte character is never split.
void fav_setname(char* dst, const char* name);

// The favourites window: 220 x 240, centred, over the button bar.
enum { FAVWIN_UNDEF = 0, FAVWIN_LIST = 1, FAVWIN_ADD = 2, FAVWIN_REN = 3, FAVWIN_DEL = 4, FAVWIN_NAME = 5, FAVWIN_CLOSE = 6 };

extern GUIWindow wfav;
extern GUIList* fav_list;
extern GUIEntry* fav_name;
extern char** fl_array;   // the list's rows: a pointer to each name, then null
extern int fl_array_cnt;  // capacity of fl_array in pointers

// Loads the file afresh and opens the window on top. The list's selection, scroll
// position and focus stay from the last opening.
void gui_fav_show();
// Closes the window (which saves the file).
void gui_fav_close(int x, int y);
void gui_fav_callback_close();
// Appends the view centre under the typed name (nothing when the entry is empty).
void gui_fav_add(int x, int y);
// Deletes the row selected last; nothing when none was ever selected.
void gui_fav_del(int x, int y);
// Renames the row selected last to the typed name (a valid row and a name only).
void gui_fav_ren(int x, int y);
// A row released: jumps to that favourite and closes the window; a release below
// the last row only empties the entry.
void gui_fav_selitem(int nr);
void gui_fav_refresh();
void gui_fav_fl_create();
void gui_fav_fl_free();

// The map overlay's markers: a pink cross at every favourite on the screen.
void draw_gui_favorites();
