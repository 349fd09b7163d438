// The map renderer and the frame driver. The map is drawn into img_map, twice the
// screen in each direction and centred on the view at the time it was drawn; a
// frame copies the visible part into img_screen, adds the overlay and copies that
// to the window. Invariant: img_map_scale < 0 whenever img_map does not show the
// map at img_map_pos and img_map_scale (so the next frame redraws it).
#pragma once

#include "core/geo.h"
#include "draw/surface.h"

constexpr int STATUSLINE_LEN = 255;

extern image* img_map;          // cached map image, 2x screen; null before the first frame
extern map_pos img_map_pos;     // view centre when img_map was drawn
extern float img_map_scale;     // view_scale when drawn; -1 marks the image invalid
extern image* img_screen;       // the frame being composed, screen-sized
extern char statusline_text[STATUSLINE_LEN];
extern int statusline_progress;

// Number of map drawings since start (tests and benchmarks read it).
extern long draw_map_count;
// Time the last draw_map spent on its labels (collecting, placing, drawing them).
extern long long draw_map_label_ns;

// Registers the status line setter behind main_wnd_status. The shell calls it at
// start; draw() also does it on its first call.
void draw_init();
// Releases the map and screen images and the renderer's scratch arrays; the next
// frame builds them again. Can't fail.
void draw_shutdown();
// One frame; does nothing while a frame is in progress (frame guard).
void draw();
// Marks the map image invalid and draws a frame: the map is drawn again.
void draw_redrawmap();
// Draws img_map for the current view. Called only by draw() (and benchmarks).
void draw_map();
// Makes img_map (2x) and img_screen fit draw_screensize; a new map image is marked
// invalid. When the new images cannot be had (too large, no memory) the old ones
// stay, logged once per size. 1 when images exist to draw into, else 0.
int draw_images_fit();
// Copies the visible part of img_map into img_screen: 1, or 0 without copying
// when the screen does not lie wholly inside the map image.
int draw_mapcopy();
// The overlay drawn over each frame (draw/overlay.cpp).
void draw_gui();
// 1: with no map file in the data directory the overlay says where to get one (the
// program sets it; frames of tests stay without the hint).
extern int draw_map_hint;
// Status line: copies text (at most 254 characters; null empties it), keeps
// progress, draws a frame. Reached through main_wnd_status.
void draw_wnd_status(const char* text, int progress);
// The notice behind main_wnd_notice: text (cut to the status line's length) in a
// red box below the button bar for ms milliseconds from now; draws a frame.
constexpr int NOTICE_MS = 6000;
void draw_wnd_notice(const char* text, int ms = NOTICE_MS);
// 1 once when a notice shown in the last frame has run out (the shell's tick then
// draws a frame without it), else 0.
int draw_notice_expired();
// 1 while a notice is up or its last frame still shows it: the shell's tick must
// run until draw_notice_expired has said so.
int draw_notice_showing();
// Hooks of an on-screen trace; they have no effect.
void gfx_debug_text(int l, const char* fmt);
void gfx_debug_clear(int l);
