// Way geometry queries. Vectors are taken relative to the query position: rel(P)
// points from P to pos, in km, with P's own latitude for the east-west part.
#include "map/way_query.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/allocator.h"
#include "map/block_cache.h"

namespace {

fPoint rel(map_pos pos, map_pos p) {
  return {map_lon2km(pos.lon - p.lon, p.lat), map_lat2km(pos.lat - p.lat)};
}

// The box of a way's points and node positions, which hold all of its segments.
struct way_box {
  const map_way* w;  // the record, its arrays and counts when the box was made
  const map_pos* p;
  const map_waynode* n;
  int p_cnt, n_cnt;
  float lon0, lat0, lon1, lat1;
  double xscale;  // km per degree east-west at the box's latitude farthest from the equator
  bool finite;    // every coordinate a finite number, the latitudes below 80 degrees
};

constexpr double km_per_deg = MAP_PI * 6370.0 / 180.0;

bool box_fits(const way_box& b, const map_way* w) {
  return b.w == w && b.p == w->p && b.n == w->n && b.p_cnt == w->p_cnt && b.n_cnt == w->n_cnt;
}

way_box box_make(const map_way* w) {
  way_box b{w, w->p, w->n, w->p_cnt, w->n_cnt, 0, 0, 0, 0, 0, false};
  if (w->p_cnt <= 0) return b;
  b.lon0 = b.lon1 = w->p[0].lon;
  b.lat0 = b.lat1 = w->p[0].lat;
  auto take = [&b](map_pos q) {
    b.lon0 = std::min(b.lon0, q.lon);
    b.lon1 = std::max(b.lon1, q.lon);
    b.lat0 = std::min(b.lat0, q.lat);
    b.lat1 = std::max(b.lat1, q.lat);
    return std::isfinite(q.lon) && std::isfinite(q.lat);
  };
  bool finite = take(w->p[0]);
  for (int k = 1; k < w->p_cnt; k++) finite = take(w->p[k]) && finite;
  for (int k = 0; k < w->n_cnt; k++) finite = take(w->n[k].d) && finite;
  b.finite = finite && std::fabs(b.lat0) < 80 && std::fabs(b.lat1) < 80;
  const double polar = std::max(std::fabs(static_cast<double>(b.lat0)), std::fabs(static_cast<double>(b.lat1)));
  b.xscale = km_per_deg * std::cos(polar * MAP_PI / 180.0);
  return b;
}

// A distance that map_way_getdistance never undercuts for a way inside b: the gap
// between pos and the box, east-west at the smallest scale of the box's latitudes,
// less a margin far above the rounding of the single-precision steps (a few units
// of 1e-7 of the distances to the points involved, all below `far`).
double box_floor(const way_box& b, map_pos pos) {
  if (!b.finite) return 0;
  double glat = 0, glon = 0;
  if (b.lat0 - static_cast<double>(pos.lat) > glat) glat = b.lat0 - static_cast<double>(pos.lat);
  if (static_cast<double>(pos.lat) - b.lat1 > glat) glat = static_cast<double>(pos.lat) - b.lat1;
  if (b.lon0 - static_cast<double>(pos.lon) > glon) glon = b.lon0 - static_cast<double>(pos.lon);
  if (static_cast<double>(pos.lon) - b.lon1 > glon) glon = static_cast<double>(pos.lon) - b.lon1;
  const double dx = glon * b.xscale, dy = glat * km_per_deg;
  const double gap = std::sqrt(dx * dx + dy * dy);
  const double far = (glon + glat + (b.lon1 - b.lon0) + (b.lat1 - b.lat0)) * km_per_deg;
  return gap * (1 - 1e-4) - far * 1e-5;
}

}  // namespace

// The boxes of a block's ways in list order, made on first use and freed with the
// block. findclosest checks each entry against the list as it walks it.
struct map_waybounds {
  map_way* head;  // mh->ways and mh->wayscnt when made
  int cnt;
  int n;          // entries
  way_box* box;   // n entries, in the same allocation, behind the header
};

static_assert(sizeof(map_waybounds) % alignof(way_box) == 0, "the boxes follow the header");

namespace {

// Tracked allocations are few; the bounds are worth no fatal exit when they run short.
constexpr int BOUNDS_SPARE_ENTRIES = 2000;

// mh's bounds in step with its list head and count, made when missing; null
// without memory (the walk then measures every way).
map_waybounds* bounds_of(map_hash* mh) {
  map_waybounds* t = mh->waybounds;
  if (t && t->head == mh->ways && t->cnt == mh->wayscnt) return t;
  ml_free(t);
  mh->waybounds = nullptr;
  int n = 0;
  for (map_way* w = mh->ways; w; w = w->next) n++;
  if (memory_used > MEMORYLEAK_MAX - BOUNDS_SPARE_ENTRIES) return nullptr;
  const size_t bytes = sizeof(map_waybounds) + sizeof(way_box) * static_cast<size_t>(n);
  if (bytes > (1u << 29)) return nullptr;
  t = static_cast<map_waybounds*>(ml_malloc(static_cast<int>(bytes)));
  if (!t) return nullptr;
  ml_addinfo(t, "way bounds");
  t->head = mh->ways;
  t->cnt = mh->wayscnt;
  t->n = n;
  t->box = reinterpret_cast<way_box*>(t + 1);
  int i = 0;
  for (map_way* w = mh->ways; w; w = w->next) t->box[i++] = box_make(w);
  mh->waybounds = t;
  return t;
}

}  // namespace

float map_way_getdistance(const map_way* mw, map_pos pos, map_pos* waypos) {
  if (!mw || mw->p_cnt <= 0) return -1;
  fPoint r0 = rel(pos, mw->p[0]);
  float best = static_cast<float>(std::sqrt(static_cast<double>(r0.x) * r0.x + static_cast<double>(r0.y) * r0.y));
  if (waypos) *waypos = mw->p[0];
  int segs = mw->p_cnt - 1 + mw->n_cnt;
  fPoint ra_next = r0;  // rel of the next segment's first point along the points
  for (int k = 0; k < segs; k++) {
    map_pos b;
    fPoint ra;
    if (k < mw->p_cnt - 1) {
      ra = ra_next;
      b = mw->p[k + 1];
    } else {
      const map_waynode& n = mw->n[k - (mw->p_cnt - 1)];
      if (n.pnr < 0 || n.pnr >= mw->p_cnt) continue;  // a node off the way's points: no segment
      ra = rel(pos, mw->p[n.pnr]);
      b = n.d;
    }
    fPoint rb = rel(pos, b);
    ra_next = rb;
    fPoint s = vec_sub(ra, rb);
    fPoint e = vec_mirror(rb);
    fPoint v = vec_normale(s, e);
    // The foot lies on the segment when the projection points the segment's way
    // and is not longer. (A test of the signs per axis would also pass a position
    // beyond the end of a segment that runs exactly east-west or north-south.)
    // Comparisons with a non-number are false: a zero-length segment never counts.
    bool dir = v.x * s.x + v.y * s.y >= 0;
    bool on = dir && std::fabs(s.x) >= std::fabs(v.x) && std::fabs(s.y) >= std::fabs(v.y);
    float d;
    if (on) {
      d = vec_len(vec_sub(v, e));
    } else {
      d = vec_len(e);
    }
    if (d < best) {
      best = d;
      if (waypos) {
        if (on) {
          fPoint r = vec_add(v, rb);
          waypos->lat = pos.lat - map_km2lat(r.y);
          waypos->lon = pos.lon - map_km2lon(r.x, waypos->lat);
        } else {
          *waypos = b;
        }
      }
    }
  }
  return best;
}

int map_way_findclosest(map_pos pos, map_pos* waypos, int idh, char* name, int namelen, uint64_t* closest_id,
                        uint16_t* closest_sid) {
  map_hash* mh = map_hash_get(pos.lon, pos.lat, 1);
  if (!mh) return 0;
  map_waybounds* t = bounds_of(mh);
  bool stale = false;
  float best = 40000;
  int i = 0;
  for (map_way* w = mh->ways; w; w = w->next, i++) {
    if (w->p_cnt <= 0) continue;
    // A way whose box lies farther than the best so far cannot come closer: every
    // way that the full walk takes as the nearer one is still measured.
    if (t && !stale) {
      if (i < t->n && box_fits(t->box[i], w)) {
        if (box_floor(t->box[i], pos) > best) continue;
      } else {
        stale = true;
      }
    }
    map_pos cand;
    float d = map_way_getdistance(w, pos, &cand);
    if (!(d < best)) continue;
    best = d;
    if (waypos) *waypos = cand;
    if (name && namelen > 0) {
      if (w->name[0])
        snprintf(name, static_cast<size_t>(namelen), "%s", w->name);
      else if (w->ref[0])
        snprintf(name, static_cast<size_t>(namelen), "%s", w->ref);
    }
    if (closest_id) *closest_id = w->id;
    if (closest_sid) *closest_sid = w->subid;
  }
  if (t && (stale || i != t->n)) {  // the list changed behind the bounds: made again next time
    ml_free(t);
    mh->waybounds = nullptr;
  }
  return 1;
}

float map_way_getlenght(const map_way* mw, int start, int end) {
  if (start == -1 || end == -1) {
    start = 0;
    end = mw->p_cnt;
  }
  if (start > end) {
    int t = start;
    start = end;
    end = t;
  }
  if (start < 0) start = 0;
  float sum = 0;
  for (int i = start + 1; i <= end && i < mw->p_cnt; i++) sum += map_getdistance(mw->p[i - 1], mw->p[i]);
  return sum;
}

int map_way_checkref(const char* ref1, const char* ref2) {
  if (!ref1 || !ref2 || !*ref1 || !*ref2) return 0;
  char buf[512];
  snprintf(buf, sizeof buf, "%s", ref1);
  int cnt = 0;
  char* part = buf;
  for (;;) {
    char* semi = strchr(part, ';');
    if (semi) *semi = 0;
    if (strstr(ref2, part)) cnt++;
    if (!semi) break;
    part = semi + 1;
    while (*part == ' ') part++;
  }
  return cnt;
}
