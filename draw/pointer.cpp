// Pointer handlers on the map. Only the release position counts: a press moved before
// its release acts where it was released, unless it moved beyond the drag threshold;
// then it drags the map and is neither tap nor long press. A drag moves the view
// from where it was at the press, so a long drag does not gather rounding errors.
#include "draw/pointer.h"

#include <cmath>
#include <cstdlib>

#include "core/hooks.h"
#include "core/log.h"
#include "draw/overlay.h"
#include "draw/view.h"
#include "draw/renderer.h"
#include "draw/surface.h"

// Turns pointer events into map actions: a short press of button 1 recentres the view, a long
// press sets or clears the selection point. A non-zero mousebtn marks a press in progress, and
// release or cancel ends it.
iPoint mousepos = {0, 0};
int mousebtn = 0;
time_t mousebtnpresstime = 0;
iPoint mousebtnpresspos = {0, 0};
int mousebtnpresslongtime = 0;
uint64_t mouse_over_way_id = 0;
uint16_t mouse_over_way_sid = 0;

int mousedrag = 0;
int mousewheel_rest = 0;

map_pos select_pos = {0, 0};
int select_enabled = 0;

namespace {

map_pos drag_view;   // view centre at the press that became a drag

// Starts or continues the drag of the press in progress; false while it is a tap.
bool drag_to(int x, int y) {
  if (!mousebtn) return false;
  const int dx = x - mousebtnpresspos.x, dy = y - mousebtnpresspos.y;
  if (!mousedrag) {
    const int t = draw_drag_threshold();
    if (dx * dx + dy * dy <= t * t) return false;
    mousedrag = 1;
    drag_view = map_pos{view_lon, view_lat};
  }
  view_lon = drag_view.lon;
  view_lat = drag_view.lat;
  draw_pan(dx, dy);
  return true;
}

}  // namespace

int draw_drag_threshold() { return DRAW_DRAG_PX * draw_uiscale(); }

void draw_pan(int dx, int dy) {
  const float dlat = map_km2lat(static_cast<float>(dy) * view_scale);
  view_lat += dlat;
  view_lon -= map_km2lon(static_cast<float>(dx) * view_scale, view_lat);
  draw_del_flag(DRAW_GPSFOLLOW);
}

void draw_mousemove(int x, int y, int btn) {
  mousepos = iPoint{x, y};
  drag_to(x, y);  // the map image is moved by the copy of the next frame
  draw();
}

void draw_mousebtndown(int x, int y, int btn) {
  mousebtnpresstime = time(nullptr);
  mousebtnpresspos = iPoint{x, y};
  mousebtn = btn;
  mousebtnpresslongtime = 0;
  mousedrag = 0;
  draw();
}

void draw_mousebtnup(int x, int y, int btn) {
  time_t t = time(nullptr);
  if (mousebtn == 0) return;
  if (mousedrag || drag_to(x, y)) {  // the end of a drag: the map drawn anew about the view
    mousebtn = 0;
    mousedrag = 0;
    draw_redrawmap();
    return;
  }
  mousebtn = 0;
  int w = draw_screensize.x, h = draw_screensize.y;
  float rlon, rlat;
  if (t - mousebtnpresstime <= 1 && overlay.panel_tap && overlay.panel_tap(x, y)) {
    // a tap on the guidance panel opened the Steps window
  } else if (h - 32 < y && y < h && 0 < x && x <= 99 && overlay.route_closest && overlay.route_closest(&rlon, &rlat)) {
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
  if (mousedrag) {
    mousedrag = 0;
    draw_redrawmap();
    return;
  }
  draw();
}

void draw_mouseloop() {
  if (mousebtn && !mousedrag && time(nullptr) - mousebtnpresstime > 1) {
    mousebtnpresslongtime = 1;
    draw();
  }
}

void draw_zoomabout(int x, int y, float factor) {
  if (!(factor > 0.0f) || !std::isfinite(factor)) return;
  float lon0, lat0, lon1, lat1;
  draw_screen2geo(x, y, &lon0, &lat0);
  draw_setscalef(view_scale / factor);
  const int followed = DRAW_GPSFOLLOW | DRAW_GPSPOS;
  if ((view_flags & followed) != followed) {  // a followed position stays in the middle
    draw_screen2geo(x, y, &lon1, &lat1);
    view_lon += lon0 - lon1;
    view_lat += lat0 - lat1;
  }
  draw();
}

void draw_mousewheel(int x, int y, int delta) {
  mousewheel_rest += delta;
  const int notches = mousewheel_rest / 120;  // towards zero: the rest keeps its sign
  mousewheel_rest -= notches * 120;
  if (notches == 0) return;
  const float step = notches > 0 ? 1.5f : 1.0f / 1.5f;
  d_printf("wheel: %d notch(es) at %d,%d", notches, x, y);
  draw_zoomabout(x, y, std::pow(step, static_cast<float>(std::abs(notches))));
}
