// Pointer handlers on the map. Only the release position counts: a press moved before
// its release acts where it was released.
#include "draw/pointer.h"

#include "core/hooks.h"
#include "draw/overlay.h"
#include "draw/view.h"
#include "draw/renderer.h"
#include "draw/surface.h"

iPoint mousepos = {0, 0};
int mousebtn = 0;
time_t mousebtnpresstime = 0;
iPoint mousebtnpresspos = {0, 0};
int mousebtnpresslongtime = 0;
uint64_t mouse_over_way_id = 0;
uint16_t mouse_over_way_sid = 0;

map_pos select_pos = {0, 0};
int select_enabled = 0;

void draw_mousemove(int x, int y, int btn) {
  mousepos = iPoint{x, y};
  draw();
}

void draw_mousebtndown(int x, int y, int btn) {
  mousebtnpresstime = time(nullptr);
  mousebtnpresspos = iPoint{x, y};
  mousebtn = btn;
  mousebtnpresslongtime = 0;
  draw();
}

void draw_mousebtnup(int x, int y, int btn) {
  time_t t = time(nullptr);
  if (mousebtn == 0) return;
  mousebtn = 0;
  int w = draw_screensize.x, h = draw_screensize.y;
  float rlon, rlat;
  if (h - 32 < y && y < h && 0 < x && x <= 99 && overlay.route_closest && overlay.route_closest(&rlon, &rlat)) {
    view_lon = rlon;
    view_lat = rlat;
    draw_del_flag(DRAW_GPSFOLLOW);
  } else {
    float dlat = -map_km2lat(static_cast<float>(y - h / 2) * view_scale);
    float dlon = map_km2lon(static_cast<float>(x - w / 2) * view_scale, view_lat + dlat);
    if (t - mousebtnpresstime <= 1) {
      if (btn == 1) {
        view_lon += dlon;
        view_lat += dlat;
        draw_del_flag(DRAW_GPSFOLLOW);
      }
    } else if (select_enabled) {
      select_enabled = 0;
    } else {
      select_enabled = 1;
      select_pos = map_pos{view_lon + dlon, view_lat + dlat};
    }
  }
  main_wnd_update();
  draw();
}

void draw_mousebtncancel() {
  if (mousebtn == 0) return;
  mousebtn = 0;
  draw();
}

void draw_mouseloop() {
  if (mousebtn && time(nullptr) - mousebtnpresstime > 1) {
    mousebtnpresslongtime = 1;
    draw();
  }
}
