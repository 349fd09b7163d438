// The overlay drawn over every frame into img_screen, in this order: route,
// favourites, GPS, the way under the pointer, the pointer cross, the selection, the
// status box, the debug information, and last the on-map window, so that the window
// covers everything else. Only the map image is cached; all of this is drawn anew
// in every frame, so it must stay cheap.
#include <chrono>
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "draw/overlay.h"
#include "draw/gps_overlay.h"
#include "draw/pointer.h"
#include "draw/primitives.h"
#include "draw/renderer.h"
#include "draw/view.h"
#include "map/block_cache.h"
#include "map/records.h"
#include "map/way_query.h"


overlay_hooks overlay = {};
int draw_map_hint = 0;

namespace {

line_style pen(struct color& c, float width) { return line_style{c, c, width}; }

// Screen centre plus the offset of a geographic point.
iPoint geo_pixel(float lon, float lat) {
  iPoint o = draw_geo2screen(view_lon, view_lat, lon, lat);
  return {draw_screensize.x / 2 + o.x, draw_screensize.y / 2 + o.y};
}

// A way point as the renderer's way passes place it (summed in float, then cut).
iPoint way_pixel(map_pos p) {
  float x = static_cast<float>(draw_screensize.x / 2) - map_lon2km(view_lon - p.lon, p.lat) / view_scale;
  float y = static_cast<float>(draw_screensize.y / 2) + map_lat2km(view_lat - p.lat) / view_scale;
  return {draw_trunc(x), draw_trunc(y)};
}

void plus_sign(iPoint p, int r, line_style ls) {
  draw_line(img_screen, p.x, p.y - r, p.x, p.y + r, ls);
  draw_line(img_screen, p.x - r, p.y, p.x + r, p.y, ls);
}

void x_sign(iPoint p, int r, line_style ls) {
  draw_line(img_screen, p.x - r, p.y - r, p.x + r, p.y + r, ls);
  draw_line(img_screen, p.x + r, p.y - r, p.x - r, p.y + r, ls);
}

// Overlay text on the map in the font of the windows' scale, with the labels' halo.
void map_text(int x, int y, const char* text, struct color* c) {
  draw_text_halo(img_screen, x, y, text, c, draw_uiscale());
}

map_pos pointer_geo() {
  map_pos p;
  draw_screen2geo(mousepos.x, mousepos.y, &p.lon, &p.lat);
  return p;
}

// Finds the way closest to the pointer in its block; returns the block for the
// debug highlight (null when there is none).
map_hash* overlay_mouse_over_way() {
  map_pos p = pointer_geo();
  map_hash* mh = map_hash_get(p.lon, p.lat, app_status == APPSTATUS_nothing ? 1 : 0);
  map_way_findclosest(p, nullptr, 0, nullptr, 0, &mouse_over_way_id, &mouse_over_way_sid);
  return mh;
}

void overlay_cross() {
  bool held_long = mousebtnpresslongtime && mousebtn;
  line_style ls = pen(held_long ? color[COLOR_red][2] : color[COLOR_white][3], 2.0f);
  x_sign(mousepos, 5, ls);
}

void overlay_selection() {
  if (!select_enabled) return;
  plus_sign(geo_pixel(select_pos.lon, select_pos.lat), 5, pen(color[COLOR_bluegray][3], 2.0f));
  char text[64];
  snprintf(text, sizeof(text), "Select Distance:%g km", map_getdistance(select_pos, pointer_geo()));
  const int s = draw_uiscale();
  map_text(0, draw_screensize.y - (drawgps_bottom_inset + 32) * s, text, &color[COLOR_white][3]);
}

// The last notice and when it runs out; shown says the last frame had it.
char notice_text[STATUSLINE_LEN];
std::chrono::steady_clock::time_point notice_until;
bool notice_shown = false;

bool notice_live() { return notice_text[0] && std::chrono::steady_clock::now() < notice_until; }

// The notice cut into lines of at most width pixels (at scale s), at blanks where
// it can be, else at a character boundary; at most max_lines, the last one ending
// in "..." when the text goes on.
std::vector<std::string> notice_lines(const char* text, int width, int s, int max_lines) {
  std::vector<std::string> lines;
  auto fits = [&](const std::string& t) { return gfx_text_width(t.c_str()) * s <= width; };
  std::string rest = text;
  while (!rest.empty() && static_cast<int>(lines.size()) < max_lines) {
    size_t n = rest.size();
    while (n > 1 && !fits(rest.substr(0, n))) {
      size_t blank = rest.rfind(' ', n - 1);
      n = blank != std::string::npos && blank > 0 ? blank : n - 1;
      while (n > 1 && (static_cast<unsigned char>(rest[n]) & 0xc0) == 0x80) n--;
    }
    lines.push_back(rest.substr(0, n));
    rest.erase(0, n);
    rest.erase(0, rest.find_first_not_of(' ') == std::string::npos ? rest.size() : rest.find_first_not_of(' '));
  }
  if (!rest.empty() && !lines.empty()) {
    std::string& last = lines.back();
    while (!last.empty() && !fits(last + "...")) {
      last.pop_back();
      while (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xc0) == 0x80) last.pop_back();
      if (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xc0) == 0xc0) last.pop_back();
    }
    last += "...";
  }
  return lines;
}

// Below the button bar, over as many lines as the text needs (at most a third of
// the map), drawn over every on-map window so that no failure goes unseen.
void overlay_notice() {
  notice_shown = notice_live();
  if (!notice_shown) return;
  const int W = draw_screensize.x, s = draw_uiscale();
  const int lh = std::max(gfx_text_height(), 14) * s;
  const int max_lines = std::max(1, (draw_screensize.y / 3 - 6 * s) / lh);
  std::vector<std::string> lines = notice_lines(notice_text, W - 10 * s, s, max_lines);
  const int bottom = 36 * s + static_cast<int>(lines.size()) * lh + 6 * s;
  draw_polygonstart();
  draw_polygonadd(2, 36 * s);
  draw_polygonadd(W - 3, 36 * s);
  draw_polygonadd(W - 3, bottom);
  draw_polygonadd(2, bottom);
  draw_polygonfinish(img_screen, pen(color[COLOR_white][3], 1.0f), color[COLOR_red][3], 1);
  for (size_t i = 0; i < lines.size(); i++)
    gfx_img_draw_text_scaled(img_screen, 5 * s, 38 * s + static_cast<int>(i) * lh, lines[i].c_str(),
                             &color[COLOR_white][3], s);
}

void overlay_status() {
  if (app_status == APPSTATUS_nothing) return;
  // above the GPS player window while it is open
  const int s = draw_uiscale();
  const int W = draw_screensize.x, H = draw_screensize.y - drawgps_bottom_inset * s;
  draw_polygonstart();
  draw_polygonadd(W / 2 - 100 * s, H - 32 * s);
  draw_polygonadd(W / 2 + 100 * s, H - 32 * s);
  draw_polygonadd(W / 2 + 100 * s, H - 10 * s);
  draw_polygonadd(W / 2 - 100 * s, H - 10 * s);
  draw_polygonfinish(img_screen, pen(color[COLOR_white][3], 1.0f), color[COLOR_blue][3], 1);
  gfx_img_draw_text_scaled(img_screen, W / 2 - 100 * s + 2 * s, H - 32 * s + 2 * s, statusline_text,
                           &color[COLOR_white][3], s);
}

// Whether the data directory holds a map file, looked at again when the path
// changes and every few seconds (a map built or fetched meanwhile shows up).
bool map_files_present() {
  static char checked[CONFIG_PATHLEN] = "";
  static std::chrono::steady_clock::time_point when;
  static bool present = true;
  const auto now = std::chrono::steady_clock::now();
  if (strcmp(checked, datapath) == 0 && now - when < std::chrono::seconds(3)) return present;
  snprintf(checked, sizeof(checked), "%s", datapath);
  when = now;
  present = false;
  if (DIR* d = opendir(datapath)) {
    while (dirent* e = readdir(d)) {
      const size_t n = strlen(e->d_name);
      if (n > 8 && strcmp(e->d_name + n - 8, ".mapdata") == 0) {
        present = true;
        break;
      }
    }
    closedir(d);
  }
  return present;
}

// A first start without a map would show a black screen: say where a map comes from.
void overlay_no_map() {
  if (!draw_map_hint || app_status != APPSTATUS_nothing || map_files_present()) return;
  static const char* const lines[] = {"No map file in the data directory.", "Choose one: M > MAP Config,",
                                      "or the menu Map > Path;", "make one: varnel-map build", "or varnel-map fetch."};
  const int s = draw_uiscale(), W = draw_screensize.x, H = draw_screensize.y;
  const int n = static_cast<int>(sizeof(lines) / sizeof(lines[0]));
  const int top = H / 2 - (n * 13 + 8) * s / 2;
  draw_polygonstart();
  draw_polygonadd(W / 2 - 110 * s, top);
  draw_polygonadd(W / 2 + 110 * s, top);
  draw_polygonadd(W / 2 + 110 * s, top + (n * 13 + 8) * s);
  draw_polygonadd(W / 2 - 110 * s, top + (n * 13 + 8) * s);
  draw_polygonfinish(img_screen, pen(color[COLOR_white][3], 1.0f), color[COLOR_blue][1], 1);
  for (int i = 0; i < n; i++)
    gfx_img_draw_text_scaled(img_screen, W / 2 - 104 * s, top + (4 + 13 * i) * s, lines[i], &color[COLOR_white][3], s);
}

// The joined ways of the highlighted way, with their connectors.
void debug_junctions(const map_way* mw) {
  for (int k = 0; k < mw->n_cnt; k++) {
    const map_waynode& nd = mw->n[k];
    if (nd.pnr >= mw->p_cnt || nd.pnr < 0) continue;
    iPoint wp = way_pixel(mw->p[nd.pnr]);
    iPoint d = geo_pixel(nd.d.lon, nd.d.lat);
    draw_line(img_screen, d.x, d.y, wp.x, wp.y, pen(color[COLOR_red][3], 0.0f));
    x_sign(wp, 5, pen(color[COLOR_red][2], 0.0f));
    map_hash* other = map_hash_get(nd.d.lon, nd.d.lat, 1);
    map_way* joined = other ? map_way_find(other, nd.d_id, nd.d_subid) : nullptr;
    if (!joined) {
      d_printf("can not find way. %g:%g   id:%lld subid:%d", nd.d.lon, nd.d.lat, static_cast<long long>(nd.d_id),
               nd.d_subid);
      continue;
    }
    for (int n = 1; n < joined->p_cnt; n++) {
      iPoint a = way_pixel(joined->p[n - 1]), b = way_pixel(joined->p[n]);
      draw_lineway(img_screen, a.x, a.y, b.x, b.y, pen(color[COLOR_pink][1], 3.0f));
    }
  }
}

void debug_way(map_hash* mh, const map_way* mw) {
  iPoint prev = {0, 0};
  for (int n = 0; n < mw->p_cnt; n++) {
    iPoint q = way_pixel(mw->p[n]);
    if (n > 0) draw_lineway(img_screen, prev.x, prev.y, q.x, q.y, pen(color[COLOR_pink][3], 3.0f));
    if (n == 0)
      plus_sign(q, 10, pen(color[COLOR_greengray][3], 0.0f));
    else
      plus_sign(q, 5, pen(color[COLOR_green][3], 0.0f));
    prev = q;
  }
  debug_junctions(mw);
  char text[256];  // a caption-sized line
  struct color* c = &color[COLOR_green][2];
  const int x = mousepos.x, y = mousepos.y, s = draw_uiscale();
  snprintf(text, sizeof(text), "ipos:%d,%d pcnt:%d ncnt:%d", mh->pos.ilon, mh->pos.ilat, mw->p_cnt, mw->n_cnt);
  map_text(x, y - 48 * s, text, c);
  if (mw->p_cnt > 0) {
    snprintf(text, sizeof(text), "pos:%g,%g  ipos:%d,%d", mw->p[0].lon, mw->p[0].lat, map_geo2igeo(mw->p[0].lon),
             map_geo2igeo(mw->p[0].lat));
    map_text(x, y - 36 * s, text, c);
  }
  snprintf(text, sizeof(text), "name:%s flags:%d type:%d", mw->name, mw->flags, mw->type);
  map_text(x, y - 24 * s, text, c);
  snprintf(text, sizeof(text), "len:%g ref:%s", map_way_getlenght(mw, -1, -1), mw->ref);
  map_text(x, y - 12 * s, text, c);
}

void overlay_debug(map_hash* mh) {
  const int W = draw_screensize.x, H = draw_screensize.y;
  line_style tick = pen(color[COLOR_pink][2], 1.0f);
  gfx_img_draw_line(img_screen, 1, 1, 6, 6, tick);
  gfx_img_draw_line(img_screen, 1, H - 1, 6, H - 6, tick);
  gfx_img_draw_line(img_screen, W - 1, H - 1, W - 6, H - 6, tick);
  gfx_img_draw_line(img_screen, W - 1, 1, W - 6, 6, tick);
  char text[64];
  const int s = draw_uiscale();
  snprintf(text, sizeof(text), "Scale:%g m/px", view_scale * 1000.0f);
  map_text(80 * s, 40 * s, text, &color[COLOR_white][3]);
  memoryleak_info mi;
  ml_get_stats(&mi);
  snprintf(text, sizeof(text), "mem: %d kB [%d]", static_cast<int>(mi.size >> 10), static_cast<int>(mi.blocks));
  map_text(80 * s, 56 * s, text, &color[COLOR_white][3]);

  map_way* mw = mh ? map_way_find(mh, mouse_over_way_id, mouse_over_way_sid) : nullptr;
  if (mw && draw_type[mw->type < MWAY_MAX ? mw->type : static_cast<int>(MWAY_unknown)]) debug_way(mh, mw);
  if (mouse_over_way_id) {
    snprintf(text, sizeof(text), "id:%lld:%d", static_cast<long long>(mouse_over_way_id), mouse_over_way_sid);
    map_text(mousepos.x, mousepos.y, text, &color[COLOR_green][2]);
  }
}

}  // namespace

void draw_gui() {
  if (!img_screen) return;
  if (overlay.draw_route) overlay.draw_route();
  if (overlay.draw_favorites) overlay.draw_favorites();
  if (overlay.draw_search_mark) overlay.draw_search_mark();
  draw_gui_gps();
  map_hash* mh = overlay_mouse_over_way();
  overlay_cross();
  overlay_selection();
  overlay_status();
  overlay_no_map();
  if (overlay.draw_panel) overlay.draw_panel();
  if (view_flags & DRAW_DEBUG) overlay_debug(mh);
  if (overlay.gui_draw) overlay.gui_draw();
  overlay_notice();
}

void draw_wnd_notice(const char* text, int ms) {
  snprintf(notice_text, sizeof(notice_text), "%s", text ? text : "");
  notice_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  draw();
}

int draw_notice_showing() { return notice_shown || notice_live(); }

int draw_notice_expired() {
  if (!notice_shown || notice_live()) return 0;
  notice_shown = false;
  return 1;
}
