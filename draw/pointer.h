// What the pointer does to the map: a short tap centres the map on the tapped point,
// a press held for more than a second sets or clears the selected position, a tap on
// the route box jumps to the route, a press that moves beyond a few pixels drags the
// map, the wheel and a pinch zoom about their point. Press times are whole
// wall-clock seconds: a difference of 0 or 1 is short, 2 or more is long.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/geo.h"

extern iPoint mousepos;             // last pointer position, window pixels
extern int mousebtn;                // button of the press in progress, 0 when none
extern time_t mousebtnpresstime;    // wall-clock second of the last press
extern iPoint mousebtnpresspos;     // where the last press was (recorded only)
extern int mousebtnpresslongtime;   // 1 once the press in progress counts as long
extern uint64_t mouse_over_way_id;  // way closest to the pointer (0: none found yet)
extern uint16_t mouse_over_way_sid;

extern int mousedrag;               // 1 while the press in progress drags the map
extern int mousewheel_rest;         // wheel deltas not yet making a notch

extern map_pos select_pos;          // the selected position
extern int select_enabled;          // 1 while a selection exists

// Each handler ends with a frame.
void draw_mousemove(int x, int y, int btn);
void draw_mousebtndown(int x, int y, int btn);
// A release without a recorded press does nothing (no frame either).
void draw_mousebtnup(int x, int y, int btn);
// Ends the press in progress without acting: neither a tap nor a long press (a
// release outside the window, or one that an on-map window took). Draws a frame
// when a press was in progress.
void draw_mousebtncancel();
// Long-press detector, run at every timer tick.
void draw_mouseloop();

// Pixels a press must move before it drags: DRAW_DRAG_PX at the design size, scaled
// with the window like the on-map windows.
constexpr int DRAW_DRAG_PX = 5;
int draw_drag_threshold();
// Moves the view by a pixel offset of the map (the map follows (dx, dy)); clears
// GPS following. Does not draw.
void draw_pan(int dx, int dy);
// The wheel at (x, y): delta in eighths of a degree as mice report it (120 a notch,
// positive away from the user: zoom in). Smooth-scrolling deltas add up until they
// make a notch; each notch is one zoom step of 1.5 about (x, y), which stays where
// it is (about the centre while the view follows a GPS position). Draws a frame after a step.
void draw_mousewheel(int x, int y, int delta);
// Zooms by factor (above 1 enlarges the map) about window pixel (x, y), as a pinch
// does; the scale stays within its limits. Draws a frame.
void draw_zoomabout(int x, int y, float factor);
