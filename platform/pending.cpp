// Stand-ins for modules still on other branches (see pending.h).
#include "platform/pending.h"

#include <QPainter>

#include "core/config.h"
#include "core/hooks.h"
#include "draw/view.h"
#include "map/block_cache.h"

gps_route* gpsroute = nullptr;
int gps_isrunning() { return 0; }
gps_data* gps_loop() { return nullptr; }
void gps_start() {}
void gps_stop() {}
void gps_load_log(char* fn) {}
void gpsroute_exportgpx(gps_route* gr, char* filename) {}

map_hash** mhash = nullptr;
int mhash_max = 0;
int mhash_pos = 0;
void map_init() {}
void map_clear() {}

char dont_draw = 0;
int draw_wm_paint = 0;
iPoint draw_screensize = {0, 0};
void (*gfx_window_changed)() = nullptr;

namespace {
QImage window_image;
int win_w = 0, win_h = 0;
}  // namespace

QImage& gfx_window_image() { return window_image; }

void gfx_window_resize(int w, int h) {
  win_w = w, win_h = h;
  window_image = QImage(w > 0 ? w : 1, h > 0 ? h : 1, QImage::Format_RGB32);
  window_image.fill(Qt::black);
}

void draw_getsize(int* x, int* y) {
  *x = win_w;
  *y = win_h;
}

void draw() {
  if (dont_draw) return;
  dont_draw = 1;
  draw_getsize(&draw_screensize.x, &draw_screensize.y);
  if (!window_image.isNull()) {
    QPainter p(&window_image);
    p.fillRect(window_image.rect(), Qt::black);
    p.setPen(Qt::white);
    p.drawText(4, 16, QString::asprintf("%.5f %.5f", static_cast<double>(view_lon), static_cast<double>(view_lat)));
  }
  draw_wm_paint = 0;
  dont_draw = 0;
  if (gfx_window_changed) gfx_window_changed();
}

void draw_redrawmap() { draw(); }
