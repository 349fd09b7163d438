// The search window: find places and streets by name in the place index and step
// through up to 32 results; each step moves the view centre to the result. The
// results and the current index outlive the window; the typed text does not.
#pragma once

#include "gui/gui.h"
#include "map/search_index.h"

enum {
  SEARCHWIN_UNDEF = 0,
  SEARCHWIN_SEARCH = 1,
  SEARCHWIN_NEXT = 2,
  SEARCHWIN_PREV = 3,
  SEARCHWIN_CLOSE = 4,
  SEARCHWIN_LABEL = 5,
  SEARCHWIN_REFRESH = 6,
  SEARCHWIN_TEXT = 7,
};

constexpr int SEARCH_MAXRESULTS = 32;

extern GUIWindow wsearch;
extern map_search_data search_data[SEARCH_MAXRESULTS];
extern int search_data_cnt;  // valid results, 0 to 32
extern int search_data_cur;  // the shown result, -1 for none

// Opens the window on top of the button bar with an empty entry and "0/0".
void gui_search_show();
void gui_search_close();
// Searches the entry's text and jumps to the first result ("0" when none).
void gui_search_search();
void gui_search_next();
void gui_search_prev();
// Shows result pos: after the last comes the first, before the first the last.
void gui_search_switch(int pos);
// Downloads the map file of the cell under the view centre, then redraws.
void gui_search_refresh();
