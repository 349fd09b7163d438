// Way geometry queries. Vectors are taken relative to the query position: rel(P)
// points from P to pos, in km, with P's own latitude for the east-west part.
#include "map/way_query.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "map/block_cache.h"

namespace {

fPoint rel(map_pos pos, map_pos p) {
  return {map_lon2km(pos.lon - p.lon, p.lat), map_lat2km(pos.lat - p.lat)};
}

}  // namespace

float map_way_getdistance(const map_way* mw, map_pos pos, map_pos* waypos) {
  if (!mw || mw->p_cnt <= 0) return -1;
  fPoint r0 = rel(pos, mw->p[0]);
  float best = static_cast<float>(std::sqrt(static_cast<double>(r0.x) * r0.x + static_cast<double>(r0.y) * r0.y));
  if (waypos) *waypos = mw->p[0];
  int segs = mw->p_cnt - 1 + mw->n_cnt;
  for (int k = 0; k < segs; k++) {
    map_pos a, b;
    if (k < mw->p_cnt - 1) {
      a = mw->p[k];
      b = mw->p[k + 1];
    } else {
      const map_waynode& n = mw->n[k - (mw->p_cnt - 1)];
      if (n.pnr < 0 || n.pnr >= mw->p_cnt) continue;  // a node off the way's points: no segment
      a = mw->p[n.pnr];
      b = n.d;
    }
    fPoint rb = rel(pos, b);
    fPoint s = vec_sub(rel(pos, a), rb);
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
  float best = 40000;
  for (map_way* w = mh->ways; w; w = w->next) {
    if (w->p_cnt <= 0) continue;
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
