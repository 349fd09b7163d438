// The map renderer: areas, way outlines, way fills and labels in four passes over
// the blocks around the view, into a cached image twice the screen. Moving the
// view inside that image costs one copy per frame; draw_map runs only when the
// view leaves it, on a scale change or on request.
#include "draw/renderer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/allocator.h"
#include "core/config.h"
#include "core/hooks.h"
#include "draw/overlay.h"
#include "core/log.h"
#include "draw/labels.h"
#include "draw/primitives.h"
#include "draw/view.h"
#include "map/block_cache.h"
#include "map/records.h"

image* img_map = nullptr;
map_pos img_map_pos = {0.0f, 0.0f};
float img_map_scale = -1.0f;
image* img_screen = nullptr;
char statusline_text[STATUSLINE_LEN] = "";
int statusline_progress = 0;
long draw_map_count = 0;
long long draw_map_label_ns = 0;

namespace {

// Scratch array kept from one drawing to the next, grown on demand and released by
// draw_shutdown: one byte per cell of the block range, 1 when pass 0 found no block.
uint8_t* missing = nullptr;
int missing_cap = 0;

// State of one draw_map run: where the map image's centre is and how a point
// of a way is projected.
struct map_frame {
  image* img;
  iPoint centre;  // middle of img_map
  float lon, lat, scale;
  int loadflags;
};

// A way point in img_map: the sum truncated, as the way passes place points.
inline iPoint way_point(const map_frame& f, map_pos p) {
  float x = static_cast<float>(f.centre.x) - map_lon2km(f.lon - p.lon, p.lat) / f.scale;
  float y = static_cast<float>(f.centre.y) + map_lat2km(f.lat - p.lat) / f.scale;
  return {draw_trunc(x), draw_trunc(y)};
}

// Any other point (junction positions, labels): centre plus offset.
inline iPoint geo_point(const map_frame& f, float lon, float lat) {
  iPoint o = draw_geo2screen(f.lon, f.lat, lon, lat);
  return {f.centre.x + o.x, f.centre.y + o.y};
}

// Way types beyond the table are drawn like MWAY_unknown, and visible when it is.
inline int way_style_index(int type) { return type < MWAY_MAX ? type : MWAY_unknown; }
inline int area_type_index(int type) { return type < MAREA_MAX ? type : MAREA_unknown; }

// The class style of a way, or null for class 0 and for classes its type has none of.
class_style* way_class_style(const map_way* mw) {
  const int c = MWAY_CLASS(mw->flags);
  if (c == 0 || mw->type >= MWAY_MAX) return nullptr;
  class_style* cs = &draw_classstyle[mw->type][c];
  return cs->defined ? cs : nullptr;
}

// Beyond the visibility table: rivers and canals stay on the map as long as the
// motorways do; on maps with classes the streets, tracks and streams of a town and
// its valley stay as thin lines up to 0.02, and the middle band keeps forests and
// fields, so a valley seen from afar is not a black void between its roads.
bool way_visible(const map_way* mw, float scale) {
  if (draw_type[way_style_index(mw->type)]) return true;
  const int c = MWAY_CLASS(mw->flags);
  if (c == MWAY_C_NONE) return false;
  switch (mw->type) {
    case MWAY_unknown: return c == MWAY_C_RIVER || (c == MWAY_C_CANAL && scale < 0.1f) || scale < 0.02f;
    case MWAY_residential: return scale < 0.02f;
    case MWAY_unknown_way: return c == MWAY_C_TRACK && scale < 0.02f;
    default: return false;
  }
}

bool area_visible(int t, float scale) {
  if (draw_type[DRAW_TYPE_AREA + t]) return true;
  return scale < 0.1f && (t == MAREA_wood || t == MAREA_farm || t == MAREA_land);
}

bool area_keeps_point(int n, int p_cnt, float scale) {
  if (n == 0 || n == p_cnt - 1) return true;
  if (scale < 0.01f || p_cnt <= 9) return true;
  if (scale < 0.1f) return (n & 1) == 0;
  return (n & 3) == 0;  // coarsest band: every fourth point keeps big areas visible
}

void draw_areas(const map_frame& f, map_hash* mh) {
  for (map_area* ma = mh->areas; ma; ma = ma->next) {
    int t = area_type_index(ma->type);
    if (!area_visible(t, f.scale) || ma->p_cnt <= 0) continue;
    draw_polygonstart();
    // A point on the pixel of the one before adds nothing to the fill.
    iPoint last = {INT_MIN, INT_MIN};
    for (int n = 0; n < ma->p_cnt; n++) {
      if (!area_keeps_point(n, ma->p_cnt, f.scale)) continue;
      iPoint p = way_point(f, ma->p[n]);
      if (p.x == last.x && p.y == last.y) continue;
      draw_polygonadd(p.x, p.y);
      last = p;
    }
    draw_polygonfinish(f.img, draw_linestyle[MWAY_unknown], color_polygon[t], 0);
  }
}

// The culled segments of one way, handed to the surface in one call per way
// (the same pixels as one call per segment, in the same order).
constexpr int WAY_BATCH = 512;
iPoint batch[2 * WAY_BATCH];
int batch_n = 0;
line_style batch_style;

void batch_flush(const map_frame& f) {
  if (batch_n) gfx_img_draw_lines(f.img, batch, batch_n, batch_style);
  batch_n = 0;
}

// A way segment: the fill pass widens it by scale (draw_lineway), the outline
// pass keeps its width (draw_line); both are culled like draw_line.
void way_segment(const map_frame& f, iPoint a, iPoint b, const line_style& ls, bool fill) {
  if (!draw_line_visible(f.img->width, f.img->height, a.x, a.y, b.x, b.y)) return;
  if (batch_n == WAY_BATCH) batch_flush(f);
  if (batch_n == 0) {
    batch_style = ls;
    if (fill) batch_style.width = draw_lineway_width(ls.width);
  }
  batch[2 * batch_n] = a;
  batch[2 * batch_n + 1] = b;
  batch_n++;
}

// Arrows of a one-way street along its drawn line: one in the middle of every
// segment long enough to show it, at least ARROW_GAP pixels of road after the last,
// so the short segments around a junction do not pile arrows into a blot.
constexpr float ARROW_MIN_SEG = 12.0f;
constexpr float ARROW_GAP = 40.0f;

void way_arrows(const map_frame& f, const map_way* mw) {
  line_style ls = draw_linestyle[MWAY_unknown];
  ls.c = color[COLOR_white][0];
  ls.width = 1.0f;
  iPoint prev = way_point(f, mw->p[0]);
  float since = ARROW_GAP;  // road length since the last arrow
  for (int n = 1; n < mw->p_cnt; n++) {
    iPoint q = way_point(f, mw->p[n]);
    iPoint p = prev;
    prev = q;
    const float len = std::hypot(static_cast<float>(q.x - p.x), static_cast<float>(q.y - p.y));
    if (len < ARROW_MIN_SEG || since + len / 2 < ARROW_GAP) {
      since += len;
      continue;
    }
    since = len / 2;
    fPoint m = {static_cast<float>((p.x + q.x) / 2), static_cast<float>((p.y + q.y) / 2)};
    fPoint u = vec_one({static_cast<float>(q.x - p.x), static_cast<float>(q.y - p.y)});
    fPoint v = vec_turn90(u);
    fPoint w = vec_mirror(v);
    fPoint tip = vec_add(m, vec_mul(u, 3.0f));
    fPoint wing1 = vec_add(m, vec_mul(v, 3.0f));
    fPoint wing2 = vec_add(m, vec_mul(w, 3.0f));
    draw_line(f.img, draw_trunc(tip.x), draw_trunc(tip.y), draw_trunc(wing1.x), draw_trunc(wing1.y), ls);
    draw_line(f.img, draw_trunc(tip.x), draw_trunc(tip.y), draw_trunc(wing2.x), draw_trunc(wing2.y), ls);
  }
}

// The look of a way in the outline (fill = false) or the fill pass: the class
// style where the way has one, else its type's. False when the pass draws nothing.
bool way_look(const map_frame& f, const map_way* mw, bool fill, line_style* ls) {
  const int si = way_style_index(mw->type);
  const class_style* cs = way_class_style(mw);
  *ls = draw_linestyle[si];
  if (cs) {
    ls->c = cs->c;
    ls->borderc = cs->casing;
    ls->width = cs->width;
  }
  // Ways beyond the visibility table (the small roads of the middle band) are thin
  // lines without casing; rivers keep their width.
  const bool thin = !draw_type[si] && mw->type != MWAY_unknown;
  if (thin) ls->width = 0.0f;
  if (fill) return !(mw->flags & MWAY_F_OUTLINE);
  if (thin || (cs && !cs->has_casing && !(mw->flags & MWAY_F_OUTLINE))) return false;
  ls->c = cs ? cs->casing : color[COLOR_white][1];
  if (cs && !cs->has_casing) ls->c = cs->c;  // a tunnelled waterway: its outline in its colour
  // A class's casing is a pixel wider than its body on each side at every scale;
  // the type styles keep their outline, which falls under the body from 0.01 on.
  ls->width = cs ? draw_lineway_width(ls->width) + 2.0f : ls->width * (0.005f / f.scale) + 2.0f;
  return true;
}

// The way's line: every point below scale 0.01; above, the points thinned to the
// pixel (a point within a pixel of the last one drawn is left out, the last point
// never), so a road keeps its shape at every scale.
void way_line(const map_frame& f, const map_way* mw, const line_style& ls, bool fill) {
  iPoint prev = way_point(f, mw->p[0]);
  const bool thin = !(f.scale < 0.01f);
  for (int n = 1; n < mw->p_cnt; n++) {
    iPoint q = way_point(f, mw->p[n]);
    if (thin && n < mw->p_cnt - 1 && std::abs(q.x - prev.x) <= 1 && std::abs(q.y - prev.y) <= 1) continue;
    way_segment(f, prev, q, ls, fill);
    prev = q;
  }
}

// One way in the outline (fill = false) or the fill pass.
void draw_way(const map_frame& f, const map_way* mw, bool fill) {
  if (mw->id == 0 || mw->p_cnt <= 0 || !way_visible(mw, f.scale)) return;
  line_style ls;
  if (!way_look(f, mw, fill, &ls)) return;
  way_line(f, mw, ls, fill);
  for (int k = 0; k < mw->n_cnt; k++) {
    const map_waynode& nd = mw->n[k];
    if (nd.pnr >= mw->p_cnt || nd.pnr < 0) {
      if (fill)
        d_printf("%s:%d wayid:%lld cway->n[n].pnr(%d) < cway->p_cnt(%d) doesn't match", __FILE__, __LINE__,
                 static_cast<long long>(mw->id), nd.pnr, mw->p_cnt);
      continue;
    }
    iPoint a = geo_point(f, nd.d.lon, nd.d.lat);
    iPoint b = geo_point(f, mw->p[nd.pnr].lon, mw->p[nd.pnr].lat);
    way_segment(f, a, b, ls, fill);
  }
  batch_flush(f);
  if (fill && f.scale < 0.004f && (mw->flags & MWAY_F_ONEWAY)) way_arrows(f, mw);
}

// Projected points of the way whose name is being placed (grows, never shrinks).
iPoint* name_pts = nullptr;
int name_pts_cap = 0;

// A named way goes to the label placement with the colour and width its body is
// drawn in; railways carry no street names, waterways their own.
void street_label(const map_way* mw, const map_frame& f) {
  if (mw->id == 0 || mw->p_cnt < 2 || (!mw->name[0] && !mw->ref[0]) || !way_visible(mw, f.scale)) return;
  if (mw->type == MWAY_railway || mw->type == MWAY_unknown_railway) return;
  const bool water = mw->type == MWAY_unknown && MWAY_CLASS(mw->flags) != MWAY_C_NONE;  // not old maps' unknown ways
  if (water ? !(f.scale < LABEL_RIVER_SCALE) : !(f.scale < LABEL_STREET_SCALE)) return;
  if (mw->p_cnt > name_pts_cap) {
    int cap = std::max(mw->p_cnt, 256);
    void* grown = name_pts ? ml_realloc(name_pts, cap * static_cast<int>(sizeof(iPoint)))
                           : ml_malloc(cap * static_cast<int>(sizeof(iPoint)));
    if (!grown) return;
    if (!name_pts) ml_addinfo(grown, "draw_map street points");
    name_pts = static_cast<iPoint*>(grown);
    name_pts_cap = cap;
  }
  for (int n = 0; n < mw->p_cnt; n++) name_pts[n] = way_point(f, mw->p[n]);
  line_style body;
  way_look(f, mw, true, &body);
  class_style* cs = way_class_style(mw);
  struct color* fill = cs ? &cs->c : &draw_linestyle[way_style_index(mw->type)].c;
  float width = static_cast<float>(draw_trunc(draw_lineway_width(body.width)));
  if (mw->flags & MWAY_F_OUTLINE) {
    way_look(f, mw, false, &body);  // a tunnel shows its outline only
    fill = cs ? (cs->has_casing ? &cs->casing : &cs->c) : &color[COLOR_white][1];
    width = body.width;
  }
  if (water)
    labels_add_river(mw, name_pts, mw->p_cnt, fill, width);
  else
    labels_add_street(mw, name_pts, mw->p_cnt, fill, width);
}

// Places by size: cities and towns at every scale, villages up to the widest
// regional view, hamlets and suburbs in a valley's view, other places close up.
bool place_shown(const map_place* mp, float scale) {
  switch (labels_place_size(mp)) {
    case MAP_PLACE_city:
    case MAP_PLACE_town: return true;
    case MAP_PLACE_village: return scale < 0.15f;
    case MAP_PLACE_hamlet:
    case MAP_PLACE_suburb: return scale < 0.05f;
    default: return scale < 0.01f;
  }
}

// Points of interest close up: fuel and stations a little further out.
bool poi_shown(const map_poi* poi, float scale) {
  if (poi->type == MAP_POI_unknown) return false;
  if (poi->type == MAP_POI_gasstation || poi->type == MAP_POI_trainstation) return scale < 0.01f;
  return scale < 0.003f;
}

// Hands the block's labels to the placement, within the bands by scale.
void draw_labels(const map_frame& f, map_hash* mh) {
  for (map_place* mp = mh->places; mp; mp = mp->next)
    if (place_shown(mp, f.scale)) labels_add_place(mp, geo_point(f, mp->lon, mp->lat));
  if (f.scale < LABEL_RIVER_SCALE)
    for (map_way* mw = mh->ways; mw; mw = mw->next) street_label(mw, f);
  for (map_poi* poi = mh->pois; poi; poi = poi->next)
    if (poi_shown(poi, f.scale)) labels_add_poi(poi, geo_point(f, poi->lon, poi->lat));
}

}  // namespace

void draw_init() {
  shell.wnd_status = draw_wnd_status;
  shell.wnd_notice = [](const char* text) { draw_wnd_notice(text); };
}

void draw_shutdown() {
  ml_release(name_pts, name_pts_cap);
  labels_shutdown();
  gfx_label_release();
  ml_release(missing, missing_cap);
  gfx_img_free(img_map);
  img_map = nullptr;
  img_map_scale = -1.0f;
  gfx_img_free(img_screen);
  img_screen = nullptr;
}

void draw_map() {
  draw_map_count++;
  gfx_draw_rect(0, 0, 128, 16, &color[COLOR_red][2]);
  gfx_draw_text("DRAW_MAP..", 0, 0, &color[COLOR_white][3]);
  if (!img_map) return;
  gfx_img_clear(img_map, &color_bg);

  map_frame f = {img_map, {img_map->width / 2, img_map->height / 2}, view_lon, view_lat, view_scale,
                 app_status == APPSTATUS_nothing ? 1 : 0};
  // The block range reaches W pixels north and south and H pixels east and west
  // of the centre, which covers the image with a margin for portrait and square
  // windows; for windows more than twice as wide as high (or high as wide) the
  // shorter reach is raised to half the image, so no corner of it stays empty.
  const int W = img_map->width, H = img_map->height;
  const float reach_lat = static_cast<float>(std::max(W, H / 2)) * f.scale;
  const float reach_lon = static_cast<float>(std::max(H, W / 2)) * f.scale;
  float lat_s = f.lat - map_km2lat(reach_lat);
  float lon_w = f.lon - map_km2lon(reach_lon, lat_s);
  float lat_n = f.lat + map_km2lat(reach_lat);
  float lon_e = f.lon + map_km2lon(reach_lon, lat_n);
  const int ilon0 = map_geo2igeo(lon_w), ilat0 = map_geo2igeo(lat_s);
  const int ilon1 = map_geo2igeo(lon_e), ilat1 = map_geo2igeo(lat_n);

  // Cells found empty in the first pass are not asked for again in this drawing:
  // nothing can add a block while draw_map runs, and at coarse scales the range
  // holds tens of thousands of cells without map data.
  const long ncells = (ilon1 >= ilon0 && ilat1 >= ilat0) ? static_cast<long>(ilon1 - ilon0 + 1) * (ilat1 - ilat0 + 1) : 0;
  const bool memo = ncells > 0 && ncells < (1L << 26);
  if (memo && ncells > missing_cap) {
    ml_free(missing);
    missing = static_cast<uint8_t*>(ml_malloc(static_cast<int>(ncells)));
    missing_cap = missing ? static_cast<int>(ncells) : 0;
    if (missing) ml_addinfo(missing, "draw_map empty cells");
  }
  const bool use_memo = memo && missing;

  labels_start(img_map, f.scale);
  std::chrono::steady_clock::time_point label_t0;
  for (int pass = 0; pass < 4; pass++) {
    if (pass == 3) label_t0 = std::chrono::steady_clock::now();
    long cell = 0;
    for (int ilon = ilon0; ilon <= ilon1; ilon++) {
      for (int ilat = ilat0; ilat <= ilat1; ilat++, cell++) {
        if (use_memo && pass > 0 && missing[cell]) continue;
        map_hash* mh = map_hash_geti(ilon, ilat, f.loadflags);
        if (use_memo && pass == 0) missing[cell] = mh == nullptr;
        if (!mh) continue;
        switch (pass) {
          case 0:
            draw_areas(f, mh);
            break;
          case 1:
          case 2:
            for (map_way* mw = mh->ways; mw; mw = mw->next) draw_way(f, mw, pass == 2);
            break;
          default:
            draw_labels(f, mh);
            break;
        }
      }
    }
  }
  labels_finish();
  draw_map_label_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - label_t0).count();
  img_map_pos = {f.lon, f.lat};
  img_map_scale = f.scale;
}

int draw_mapcopy() {
  if (!img_map || !img_screen) return 0;
  iPoint o = draw_geo2screen(img_map_pos.lon, img_map_pos.lat, view_lon, view_lat);
  int sx = img_map->width / 2 + o.x - img_screen->width / 2;
  int sy = img_map->height / 2 + o.y - img_screen->height / 2;
  if (sx < 0 || sy < 0 || sx > img_map->width - img_screen->width || sy > img_map->height - img_screen->height)
    return 0;
  gfx_img_draw_img(img_screen, 0, 0, img_screen->width, img_screen->height, img_map, sx, sy);
  return 1;
}

int draw_images_fit() {
  // The refused size is remembered so a window that stays too large is logged once.
  static int refused_w = -1, refused_h = -1;
  const int w = draw_screensize.x, h = draw_screensize.y;
  if (img_map && img_screen && img_map->width == 2LL * w && img_map->height == 2LL * h && img_screen->width == w &&
      img_screen->height == h)
    return 1;
  if (w == refused_w && h == refused_h) return img_map && img_screen;
  // Both new images are had before the old ones go, so a refusal keeps the picture.
  image* m = (w > 0 && h > 0 && w <= (1 << 28) && h <= (1 << 28)) ? gfx_img_alloc(2 * w, 2 * h) : nullptr;
  image* s = m ? gfx_img_alloc(w, h) : nullptr;
  if (!s) {
    gfx_img_free(m);
    d_printf("draw: no images for a %dx%d window, keeping the %dx%d ones", w, h, img_screen ? img_screen->width : 0,
             img_screen ? img_screen->height : 0);
    refused_w = w;
    refused_h = h;
    return img_map && img_screen;
  }
  gfx_img_free(img_map);
  gfx_img_free(img_screen);
  img_map = m;
  img_screen = s;
  img_map_scale = -1.0f;
  refused_w = refused_h = -1;
  return 1;
}

void draw() {
  if (!shell.wnd_status) draw_init();
  if (!draw_start()) return;
  gfx_debug_text(0, "draw:%d");
  // Whole turns off in double: a float beyond about 1e9 no longer changes by 360.
  // NaN and infinity would stick for good; they become 0.
  view_lon = std::isfinite(view_lon) ? static_cast<float>(view_wrap_degrees(view_lon)) : 0.0f;
  view_lat = std::isfinite(view_lat) ? static_cast<float>(view_wrap_degrees(view_lat)) : 0.0f;

  draw_getsize(&draw_screensize.x, &draw_screensize.y);
  if (draw_screensize.x <= 0 || draw_screensize.y <= 0) {  // no window area yet
    draw_stop();
    return;
  }
  if (!draw_images_fit()) {
    draw_stop();
    return;
  }

  gfx_debug_text(1, "draw map:%d");
  if (img_map_scale < 0.0f || img_map_scale != view_scale) draw_map();
  if (!draw_mapcopy()) {
    draw_map();
    draw_mapcopy();
  }
  gfx_debug_text(2, "draw gui:%d");
  draw_gui();
  gfx_draw_img(0, 0, draw_screensize.x, draw_screensize.y, img_screen, 0, 0);
  gfx_debug_clear(0);
  draw_stop();
}

void draw_redrawmap() {
  img_map_scale = -1.0f;
  draw();
}

void draw_wnd_status(const char* text, int progress) {
  if (text)
    snprintf(statusline_text, STATUSLINE_LEN, "%s", text);
  else
    statusline_text[0] = 0;
  statusline_progress = progress;
  if (overlay.gui_changed) overlay.gui_changed();  // an open window shows live state
  draw();
}

void gfx_debug_text(int l, const char* fmt) {}

void gfx_debug_clear(int l) {}
