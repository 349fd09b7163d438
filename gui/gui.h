// The widget toolkit's face towards the shell and the renderer. Until the toolkit
// itself exists no on-map window is ever shown: gui_event declines every event, so
// all input belongs to the map.
#pragma once

#include <cstdint>

#include "core/geo.h"

struct image;

enum { EGUI_NONE = 0, EGUI_KEYPRESSED = 1, EGUI_KEYRELEASED = 2, EGUI_MOUSEMOVE = 3, EGUI_MOUSEPRESSED = 4, EGUI_MOUSERELEASED = 5 };

struct GUIEvent {
  int event;        // EGUI_*
  uint32_t keyval;  // X11 keysym numbers for the special keys
  iPoint mousepos;  // window pixels
  int mousebtn;
};

struct GUIWindow {
  void (*callback_close)();
  GUIWindow* parent;    // the window below this one
  image* screen;        // the window's own image
  int screen_changed;   // rebuild the image at the next draw
  char title[256];
  int x, y, w, h;
  int style;
};

extern GUIWindow* currentwin;  // the window on top, null when none

// 1 when an on-map window took the event, 0 when it belongs to the map.
int gui_event(GUIEvent event);
