// The checks of map files and of the place index, shared by `varnel-map check`
// and the download, so that what a download installs is what check passes.
#include "map/map_check.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "map/search_index.h"

void map_check::operator()(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (!problems++) snprintf(first, sizeof first, "%s", text);
  if (sink) sink(text);
}

namespace {

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

bool finite(map_pos p) { return std::isfinite(p.lon) && std::isfinite(p.lat); }

// The grid cell of p; false for a position no cell holds (not finite, or so far off
// that it has no grid index).
bool cell_of(map_pos p, map_hashpos* c) {
  if (!finite(p) || std::fabs(p.lon) > 1e6f || std::fabs(p.lat) > 1e6f) return false;
  *c = map_pos2ipos(p);
  return true;
}

bool in_cell(map_pos p, map_hashpos c) {
  map_hashpos at;
  return cell_of(p, &at) && at.ilon == c.ilon && at.ilat == c.ilat;
}

// A stored range of the file: a live block (what >= 0, its slot) or a superseded
// one (what = -1 - its free-list entry).
struct range {
  uint64_t pos, end;
  int what;
};

std::string range_name(int w) { return w >= 0 ? "slot " + std::to_string(w) : "free entry " + std::to_string(-1 - w); }

void index_ranges(map_check& c, const map_lshmap* index, uint64_t length, std::vector<range>* used,
                  std::vector<int>* live) {
  for (int nr = 0; nr < MAP_LS_INDEXCNT; nr++) {
    const map_lshmap& e = index[nr];
    if (!e.pos) {
      if (e.size) c("slot %d: empty index entry with size %u", nr, e.size);
      continue;
    }
    if (!map_ls_entry_inside(e, length)) {
      c("slot %d: index entry (pos %llu, size %u) lies outside the stored blocks (%d..%llu)", nr, ull(e.pos), e.size,
        MAP_LS_HEADERSIZE, ull(length));
      continue;
    }
    used->push_back({e.pos, e.pos + e.size, nr});
    if (live) live->push_back(nr);
  }
}

void free_ranges(map_check& c, const map_lshmap* freelist, uint64_t length, std::vector<range>* used) {
  uint64_t count = freelist[0].pos, total = 0;
  if (count > MAP_LS_FREECNT - 1) {
    c("free list: count %llu exceeds %d entries", ull(count), MAP_LS_FREECNT - 1);
    count = MAP_LS_FREECNT - 1;
  }
  for (uint64_t i = 1; i <= count; i++) {
    const map_lshmap& e = freelist[i];
    total += e.size;
    if (!map_ls_entry_inside(e, length)) {
      c("free list: entry %llu (pos %llu, size %u) lies outside the stored blocks", ull(i), ull(e.pos), e.size);
      continue;
    }
    used->push_back({e.pos, e.pos + e.size, -1 - static_cast<int>(i)});
  }
  if (total != freelist[0].size) c("free list: byte total %u, entries sum to %llu", freelist[0].size, ull(total));
}

}  // namespace

void map_check_container(map_check& c, const map_lshmap* index, const map_lshmap* freelist, uint64_t length,
                         std::vector<int>* live) {
  std::vector<range> used;
  index_ranges(c, index, length, &used, live);
  free_ranges(c, freelist, length, &used);
  std::sort(used.begin(), used.end(), [](const range& a, const range& b) { return a.pos < b.pos; });
  // Every stored byte belongs to a live block or to a superseded one on the free
  // list; anything else is space the index lost track of.
  uint64_t covered = MAP_LS_HEADERSIZE;
  auto gap = [&](uint64_t to) {
    if (to > covered)
      c("bytes %llu..%llu (%llu) belong to no index or free-list entry", ull(covered), ull(to - 1), ull(to - covered));
  };
  for (const range& r : used) {
    gap(r.pos);
    covered = std::max(covered, r.end);
  }
  gap(length);
  for (size_t i = 1; i < used.size(); i++)
    if (used[i].pos < used[i - 1].end && used[i].end > used[i].pos && used[i - 1].end > used[i - 1].pos)
      c("%s and %s overlap at %llu", range_name(used[i - 1].what).c_str(), range_name(used[i].what).c_str(),
        ull(used[i].pos));
}

namespace {

// The way (id, subid) in block mh, or null; without map_way_find's log line.
map_way* way_in(map_hash* mh, uint64_t id, uint16_t subid) {
  for (map_way* w = mh ? mh->ways : nullptr; w; w = w->next)
    if (w->id == id && w->subid == subid) return w;
  return nullptr;
}

// A node joins a way that lies in the block of the node's position, at that way's
// point d_pnr, which is the node's position: what routing follows. A block whose
// file is not in the map directory lies outside the checked map and is not judged.
void check_junction(map_check& problem, int nr, map_hash* mh, const map_way* w, int k) {
  const map_waynode& n = w->n[k];
  map_hashpos c;
  if (!cell_of(n.d, &c)) return;  // reported as a position that is not finite
  map_hash* other = c.ilon == mh->pos.ilon && c.ilat == mh->pos.ilat ? mh : map_hash_geti(c.ilon, c.ilat, 1);
  if (!other) {
    char fn[256];
    map_ls_get_filename(fn, sizeof fn, c.ilon, c.ilat);
    if (!file_exist(fn)) return;
  }
  const map_way* j = way_in(other, n.d_id, n.d_subid);
  if (!j) {
    problem("slot %d: way %llu:%u node %d joins way %llu:%u, which is not in the block (%d,%d) of its position", nr,
            ull(w->id), w->subid, k, ull(n.d_id), n.d_subid, c.ilon, c.ilat);
  } else if (n.d_pnr < 0 || n.d_pnr >= j->p_cnt) {
    problem("slot %d: way %llu:%u node %d joins way %llu:%u at point %d of %d", nr, ull(w->id), w->subid, k,
            ull(n.d_id), n.d_subid, n.d_pnr, j->p_cnt);
  } else if (j->p[n.d_pnr].lon != n.d.lon || j->p[n.d_pnr].lat != n.d.lat) {
    problem("slot %d: way %llu:%u node %d joins way %llu:%u at point %d, which lies elsewhere", nr, ull(w->id),
            w->subid, k, ull(n.d_id), n.d_subid, n.d_pnr);
  }
}

// Problems of a point array: the first position that is not finite.
void check_points(map_check& problem, int nr, const char* what, const map_pos* p, int n) {
  for (int i = 0; i < n; i++)
    if (!finite(p[i])) {
      problem("slot %d: %s point %d is not a finite position (%g, %g)", nr, what, i, static_cast<double>(p[i].lon),
              static_cast<double>(p[i].lat));
      return;
    }
}

// The position of a POI or place: finite and inside the block's cell.
void check_position(map_check& problem, int nr, const char* kind, uint64_t id, map_pos p, map_hashpos cell) {
  if (!finite(p))
    problem("slot %d: %s %llu is not at a finite position (%g, %g)", nr, kind, ull(id), static_cast<double>(p.lon),
            static_cast<double>(p.lat));
  else if (!in_cell(p, cell))
    problem("slot %d: %s %llu lies outside the block's cell", nr, kind, ull(id));
}

void check_ways(map_check& problem, int nr, map_hash* mh, bool junctions) {
  for (map_way* w = mh->ways; w; w = w->next) {
    char what[64];
    snprintf(what, sizeof what, "way %llu:%u", ull(w->id), w->subid);
    if (w->type >= MWAY_MAX) problem("slot %d: %s has type %u, outside the way types (0..%d)", nr, what, w->type, MWAY_MAX - 1);
    if (w->p_cnt == 0) problem("slot %d: %s has no points", nr, what);
    check_points(problem, nr, what, w->p, w->p_cnt);
    if (w->p_cnt > 0 && finite(w->p[0]) && !in_cell(w->p[0], mh->pos))
      problem("slot %d: %s starts outside the block's cell", nr, what);
    for (int k = 0; k < w->n_cnt; k++) {
      const map_waynode& n = w->n[k];
      if (n.pnr < 0 || n.pnr >= w->p_cnt) problem("slot %d: %s node %d refers to point %d of %d", nr, what, k, n.pnr, w->p_cnt);
      if (!finite(n.d))
        problem("slot %d: %s node %d is not at a finite position (%g, %g)", nr, what, k, static_cast<double>(n.d.lon),
                static_cast<double>(n.d.lat));
      else if (junctions)
        check_junction(problem, nr, mh, w, k);
    }
  }
}

}  // namespace

void map_check_records(map_check& problem, int nr, map_hash* mh, bool junctions) {
  check_ways(problem, nr, mh, junctions);
  for (map_area* a = mh->areas; a; a = a->next) {
    char what[64];
    snprintf(what, sizeof what, "area %llu", ull(a->id));
    if (a->type >= MAREA_MAX) problem("slot %d: %s has type %u, outside the area types (0..%d)", nr, what, a->type, MAREA_MAX - 1);
    if (a->p_cnt == 0) problem("slot %d: %s has no points", nr, what);
    check_points(problem, nr, what, a->p, a->p_cnt);
    if (a->p_cnt > 0 && finite(a->p[0]) && !in_cell(a->p[0], mh->pos))
      problem("slot %d: %s starts outside the block's cell", nr, what);
  }
  for (map_place* p = mh->places; p; p = p->next) {
    if (p->type >= MAP_PLACE_MAX)
      problem("slot %d: place %llu has type %u, outside the place types (0..%d)", nr, ull(p->id), p->type, MAP_PLACE_MAX - 1);
    check_position(problem, nr, "place", p->id, {p->lon, p->lat}, mh->pos);
  }
  for (map_poi* p = mh->pois; p; p = p->next) {
    if (p->type >= MAP_POI_MAX)
      problem("slot %d: poi %llu has type %u, outside the poi types (0..%d)", nr, ull(p->id), p->type, MAP_POI_MAX - 1);
    check_position(problem, nr, "poi", p->id, {p->lon, p->lat}, mh->pos);
  }
}


namespace {

// "ID LON LAT" as the place index writes it: a decimal id, then two decimals with
// six places behind the point.
bool index_numbers(const char* p, const char* end, double* lon, double* lat) {
  auto digits = [&](int min, int max) {
    int n = 0;
    while (p < end && *p >= '0' && *p <= '9' && n < max) p++, n++;
    return n >= min && !(p < end && *p >= '0' && *p <= '9');
  };
  auto decimal = [&](double* v) {
    const char* start = p;
    if (p < end && *p == '-') p++;
    if (!digits(1, 4) || p >= end || *p++ != '.' || !digits(6, 6)) return false;
    *v = strtod(std::string(start, p).c_str(), nullptr);
    return true;
  };
  if (p < end && *p == '-') p++;
  if (!digits(1, 20) || p >= end || *p++ != ' ' || !decimal(lon) || p >= end || *p++ != ' ' || !decimal(lat))
    return false;
  return p == end;
}

// The problems of the one record from p to its line feed eol, whose texts end at z2.
void index_record(map_check& c, long long at, const char* p, const char* z2, const char* eol) {
  if (memchr(p, '\n', static_cast<size_t>(z2 - p)) || memchr(p, '\r', static_cast<size_t>(z2 - p)))
    c("record at byte %lld: its name or country holds a line break", at);
  const char* nums_end = eol > z2 + 1 && eol[-1] == '\r' ? eol - 1 : eol;
  double lon = 0, lat = 0;
  if (!index_numbers(z2 + 1, nums_end, &lon, &lat))
    c("record at byte %lld: its numbers are not \"ID LON LAT\" with six decimals", at);
  else if (lon < -180 || lon > 180 || lat < -90 || lat > 90)
    c("record at byte %lld: position %.6f, %.6f lies off the globe", at, lon, lat);
  if (eol + 1 - p > MAP_SEARCH_RECMAX)
    c("record at byte %lld: %lld bytes, more than %d", at, static_cast<long long>(eol + 1 - p), MAP_SEARCH_RECMAX);
}

}  // namespace

long long map_check_index(map_check& c, const char* data, size_t len) {
  const char* const end = data + len;
  long long records = 0;
  for (const char* p = data; p < end;) {
    if (*p == '\n' || *p == '\r') {
      p++;
      continue;
    }
    const long long at = p - data;
    const char* z1 = static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
    const char* z2 = z1 ? static_cast<const char*>(memchr(z1 + 1, 0, static_cast<size_t>(end - z1 - 1))) : nullptr;
    if (!z2) {
      c("record at byte %lld: incomplete, no NUL behind its %s", at, z1 ? "country" : "name");
      break;
    }
    const char* eol = static_cast<const char*>(memchr(z2 + 1, '\n', static_cast<size_t>(end - z2 - 1)));
    if (!eol) {
      c("record at byte %lld: no line break at its end", at);
      break;
    }
    records++;
    index_record(c, at, p, z2, eol);
    p = eol + 1;
  }
  return records;
}
