// The search window: find places, streets, houses and POIs in the place index
// (map/search_find.h), nearest to the view centre first, in a scrollable list of
// up to 200 rows (name, town, distance and direction); a tap on a row or a step
// with < and > moves the view centre to the result, switches following the GPS off
// and marks the result on the map until the next search or a tap on the map. The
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
  SEARCHWIN_LIST = 8,
};

constexpr int SEARCH_MAXRESULTS = 200;

extern GUIWindow wsearch;
extern map_search_data search_data[SEARCH_MAXRESULTS];
extern int search_data_cnt;  // valid results, 0 to 200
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
// The list row of result nr was tapped: show it.
void gui_search_selitem(int nr);
// The marker at the shown result: drawn by the overlay, removed by the next search
// and by a tap on the map (an event the toolkit left to the map).
extern int search_mark_on;
extern map_pos search_mark_pos;
void gui_search_draw_mark();
void gui_search_map_event(const GUIEvent& ev);
// Downloads the map file of the cell under the view centre, then redraws.
void gui_search_refresh();
