// A window record of a case's own, for tests that put one on the screen.
#pragma once

#include "gui/gui.h"

// Makes *win an empty w x h window centred on the screen. The record outlives the
// case (the toolkit keeps pointers to it), so the drawing of an earlier case goes first.
inline void test_window(GUIWindow* win, int w, int h) {
  guiwindow_close(win);
  *win = GUIWindow{};
  guiwindow_new(win, w, h);
  win->style = WGUI_S_HCENTER | WGUI_S_VCENTER;
}
