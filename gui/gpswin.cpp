// The GPS file player window. It reads the file device's state and position at each
// rebuild of its image, which the toolkit does at least every two seconds, so the
// bar advances during playback without being told.
#include "gui/gpswin.h"

#include <cstdint>
#include <cstdio>

#include "core/config.h"
#include "core/log.h"
#include "core/view_state.h"
#include "draw/gps_overlay.h"
#include "draw/primitives.h"
#include "draw/renderer.h"
#include "gps/file_device.h"

// Presents the file device's playback as a row of buttons and keeps no playback state of its own.
// Each rebuild asks the device for state and position through the button drawers, while presses
// write a new state or position to it and redraw at once. The bottom inset shared with the GPS
// overlay is set for as long as the window is open.
GUIWindow gpswin;

namespace {

struct player_button {
  int id;
  int x, w;
  const char* caption;
  void (*clicked)(int x, int y);
  void (*drawn)(GUIButton* btn);  // null: the toolkit's standard drawing
};

const player_button player_layout[] = {
    {GPSWIN_PAUSEPLAY, 0, 31, "P", gpswin_btnpauseplay, gpswin_btndraw},
    {GPSWIN_JUMP, 32, GPSWIN_BAR_W, "-", gpswin_btnjump, gpswin_btndraw},
    {GPSWIN_CLOSE, GPSWIN_CLOSE_X, GPSWIN_W - GPSWIN_CLOSE_X - 1, "Close", gpswin_btnclose, nullptr},
};

void box(image* img, int x1, int y1, int x2, int y2, struct color& fill, struct color& border) {
  draw_polygonstart();
  draw_polygonadd(x1, y1);
  draw_polygonadd(x2, y1);
  draw_polygonadd(x2, y2);
  draw_polygonadd(x1, y2);
  draw_polygonfinish(img, line_style{border, border, 1.0f}, fill, 1);
}

// w * pos / size without overflow for any file size; 0 for an empty file.
int share(int w, int pos, int size) {
  if (size <= 0) return 0;
  // Multiplying first keeps the precision: 186 * 500 / 1000 gives 93. The product needs 64 bits
  // once pos passes about 11.5 million.
  return static_cast<int>(static_cast<int64_t>(w) * pos / size);
}

void draw_progress(GUIButton* b) {
  image* img = currentwin->screen;
  // The inverse of the seek in gpswin_btnjump: the two boxes meet at the read position.
  const int px = share(b->w, gps_file_get_pos(), gps_file_get_size());
  box(img, b->x, b->y, b->x + px, b->y + b->h, color[COLOR_white][1], color[COLOR_white][3]);
  box(img, b->x + px, b->y, b->x + b->w, b->y + b->h, color[COLOR_white][0], color[COLOR_white][3]);
  gfx_img_draw_line(img, b->x + px, b->y, b->x + px, b->y + b->h,
                    line_style{color[COLOR_white][3], color[COLOR_white][3], 1.0f});
}

}  // namespace

void gpswin_show() {
  d_printf("GUI: gps file screen");
  if (!gpswin.screen) guiwindow_new(&gpswin, GPSWIN_W, GPSWIN_H);
  gpswin.screen_changed = 1;
  gpswin.callback_close = gpswin_closecallback;
  gpswin.style = WGUI_S_HCENTER | WGUI_S_VBOTTOM | WGUI_S_SHOWBELOW;  // the bar stays in use
  gpswin.title[0] = 0;
  int slot = 0;
  for (const player_button& l : player_layout) {
    GUIButton& b = gpswin.buttons[slot++];
    gui_button_set(&b, l.id, l.x, 0, l.w, GPSWIN_H - 1, l.caption, l.clicked);
    b.callback_draw = l.drawn;
  }
  drawgps_bottom_inset = GPSWIN_H;
  gui_show(&gpswin);
}

void gpswin_closecallback() {
  d_printf("GUI: gps win close");
  guiwindow_close(&gpswin);
  // gui_close runs this callback before its own draw, so the next frame has the full height back.
  drawgps_bottom_inset = 0;
}

struct color* gpswin_statecolor(int state) {
  switch (state) {
    case GPSF_END: return &color[COLOR_white][1];
    case GPSF_INIT: return &color[COLOR_green][0];
    case GPSF_RUN: return &color[COLOR_green][2];
    case GPSF_PAUSE: return &color[COLOR_redgray][1];
    default: return &color[COLOR_red][2];  // no file
  }
}

void gpswin_btndraw(GUIButton* btn) {
  if (btn->id == GPSWIN_PAUSEPLAY) {
    btn->col = gpswin_statecolor(gps_file_get_state());
    gui_button_draw(btn);
  } else if (btn->id == GPSWIN_JUMP) {
    draw_progress(btn);
  }
}

void gpswin_btnpauseplay(int x, int y) {
  // Must be marked before draw(), or the frame may copy the old image with the previous colour.
  gpswin.screen_changed = 1;
  if (gps_file_get_state() == GPSF_PAUSE)
    gps_file_set_state(GPSF_RUN);
  else
    gps_file_set_state(GPSF_PAUSE);
  draw();
}

void gpswin_btnjump(int x, int y) {
  gpswin.screen_changed = 1;
  draw_set_flag(DRAW_GPSFOLLOW);
  if (x < 0) x = 0;
  if (x > GPSWIN_BAR_W) x = GPSWIN_BAR_W;
  // Here the file size is the whole and x the part: x = 93 in a file of size 1000 seeks to 500.
  // The clamp keeps the result between 0 and the size.
  gps_file_set_pos(share(gps_file_get_size(), x, GPSWIN_BAR_W));
  draw();
}

void gpswin_btnclose(int x, int y) { gui_close(); }
