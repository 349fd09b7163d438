// From staging to blocks: ways split at block borders and linked at shared nodes,
// areas clipped to every block they touch, everything grouped by block and added
// to one pre-sized block at a time, which goes through the cache to its file.
//
// Junction rule the viewer and router rely on: a node (pnr, d, d_id, d_subid,
// d_pnr) names a way that lies in the block of d, and d is that way's point d_pnr.
// Shared OSM nodes satisfy it because a point is always linked through its one
// occurrence inside its own block. Consecutive pieces k and k+1 are linked from
// the last point of k inside k's block (its second to last) to point 0 of k+1.
#include "map/import/import.h"
#include "map/import/coastline.h"

#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/allocator.h"
#include "core/log.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/import/geometry.h"
#include "core/parallel.h"
#include "map/import/streets.h"
#include "map/map_file.h"
#include "map/records.h"
#include "map/search_index.h"

bool imp_quiet = false;
bool imp_verbose = false;

void imp_warn(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  d_vprintf(fmt, ap);
  va_end(ap);
  if (!d_print_stderr) fprintf(stderr, "%s\n", d_last_line());
}

namespace {


// Record kinds in the order they are added to a block.
enum rec_kind : uint8_t { REC_WAY, REC_AREA, REC_PLACE, REC_POI };

struct blk_entry {
  uint64_t key;     // file, then slot: blocks of one file are written together
  uint64_t rec;     // record key inside the block
  uint32_t idx;     // into the pieces, area pieces, places or POIs
  uint8_t kind;     // rec_kind
  int ilon, ilat;
};

uint64_t block_key(int ilon, int ilat) {
  const uint64_t file = (static_cast<uint64_t>(ilon / MAP_LSHASHFACTOR) << 9) |
                        static_cast<uint64_t>(ilat / MAP_LSHASHFACTOR);
  return (file << 16) | static_cast<uint64_t>(map_ls_slot(ilon, ilat));
}

int align_up(int n) { return (n + MAP_REC_ALIGN - 1) / MAP_REC_ALIGN * MAP_REC_ALIGN; }

struct area_piece {
  uint32_t area;
  uint32_t first, cnt;  // points, in apts[chunk]
  uint32_t chunk;
  int ilon, ilat;
};

}  // namespace

imp_cell_range imp_cells;

bool imp_cell_range::has_block(int ilon, int ilat) const {
  return has_cell(ilon / MAP_LSHASHFACTOR - 180, ilat / MAP_LSHASHFACTOR - 180);
}

bool imp_cell_range::may_reach(float west, float south, float east, float north) const {
  if (!set) return true;
  // Two blocks of margin: border points are moved by a float step into the next block.
  const float m = 2.0f / MAP_LSHASHFACTOR;
  return east >= static_cast<float>(lon0) - m && west <= static_cast<float>(lon1 + 1) + m &&
         north >= static_cast<float>(lat0) - m && south <= static_cast<float>(lat1 + 1) + m;
}

bool imp_cells_of(double lon0, double lat0, double lon1, double lat1, imp_cell_range* out) {
  for (double v : {lon0, lon1})
    if (!(v >= -180 && v <= 180)) return false;
  for (double v : {lat0, lat1})
    if (!(v >= -90 && v <= 90)) return false;
  // The cells a side touches: a rectangle ending on a degree line stops before it.
  auto cells = [](double a, double b, int* c0, int* c1) {
    if (a > b) std::swap(a, b);
    *c0 = static_cast<int>(std::floor(a));
    *c1 = std::max(*c0, static_cast<int>(std::ceil(b)) - 1);
  };
  out->set = true;
  cells(lon0, lon1, &out->lon0, &out->lon1);
  cells(lat0, lat1, &out->lat0, &out->lat1);
  if (out->lon1 >= 180) out->lon1 = 179;  // the grid has no column at 180
  if (out->lat1 >= 90) out->lat1 = 89;
  out->lon0 = std::min(out->lon0, out->lon1);
  out->lat0 = std::min(out->lat0, out->lat1);
  return true;
}

uint32_t imp_data::add_text(const char* s) {
  if (!s || !*s) return 0;
  uint32_t off = static_cast<uint32_t>(text.size());
  text.append(s);
  text.push_back('\0');
  return off;
}

namespace {

// The phase on show: since when, and when the bar was last drawn.
struct progress_state {
  const char* phase = nullptr;
  double start = 0, drawn = 0;
  int pct = -1;
  uint64_t done = 0, total = 0;
  const char* unit = nullptr;
  uint64_t per_unit = 1;
};
progress_state prog;

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// "m:ss" of t seconds.
std::string clock_text(double t) {
  char b[32];
  const long s = static_cast<long>(t + 0.5);
  snprintf(b, sizeof(b), "%ld:%02ld", s / 60, s % 60);
  return b;
}

// The bar of the phase on a terminal: done and total in the phase's unit, and
// the time left once a few seconds tell it.
void progress_draw(bool end) {
  const int width = 24;
  const int fill = prog.pct * width / 100;
  std::string bar = std::string(static_cast<size_t>(fill), '#') + std::string(static_cast<size_t>(width - fill), '-');
  char amount[64] = "";
  if (prog.unit)
    snprintf(amount, sizeof(amount), "  %llu/%llu %s", static_cast<unsigned long long>(prog.done / prog.per_unit),
             static_cast<unsigned long long>(prog.total / prog.per_unit), prog.unit);
  const double t = now_s() - prog.start;
  std::string when;
  if (end) when = "  " + clock_text(t);
  else if (t > 1 && prog.pct >= 2) when = "  ETA " + clock_text(t * (100 - prog.pct) / prog.pct);
  fprintf(stderr, "\r%-17s [%s] %3d%%%s%s\033[K", prog.phase, bar.c_str(), prog.pct, amount, when.c_str());
}

}  // namespace

void imp_progress_in(const char* phase, uint64_t done, uint64_t total, const char* unit, uint64_t per_unit) {
  if (imp_quiet) return;
  const double t = now_s();
  if (phase != prog.phase) prog = progress_state{phase, t, 0, -1, 0, 0, unit, per_unit ? per_unit : 1};
  int pct = total ? static_cast<int>(std::min<uint64_t>(done, total) * 100 / total) : 100;
  prog.done = std::min(done, total);
  prog.total = total;
  if (!isatty(2)) return;  // one line at the end of the phase
  if (pct == prog.pct || (t - prog.drawn < 0.1 && pct < 100)) return;
  prog.pct = pct;
  prog.drawn = t;
  progress_draw(false);
}

void imp_progress(const char* phase, uint64_t done, uint64_t total) { imp_progress_in(phase, done, total, nullptr, 1); }

void imp_progress_end(const char* phase) {
  if (imp_quiet) return;
  if (phase != prog.phase) imp_progress(phase, 1, 1);
  prog.pct = 100;
  prog.done = prog.total;
  if (isatty(2)) {
    progress_draw(true);
    fputc('\n', stderr);
  } else if (prog.unit) {
    fprintf(stderr, "%s: %llu %s in %.2f s\n", phase, static_cast<unsigned long long>(prog.total / prog.per_unit),
            prog.unit, now_s() - prog.start);
  } else {
    fprintf(stderr, "%s: %.2f s\n", phase, now_s() - prog.start);
  }
  prog.phase = nullptr;
}

namespace {

constexpr int MAX_PIECES = 65536;  // subid is 16 bits

// What the phases of imp_write_map hand on to each other. The variable parts of
// the records point into these arrays while a block is built.
struct imp_blocks {
  std::vector<map_pos> ppts;             // points of all way pieces
  std::vector<imp_piece> pieces;
  std::vector<uint32_t> piece_way;       // way of each piece
  std::vector<uint32_t> way_first_piece;
  std::vector<imp_occ> occ;              // where each point of the ways cut ended up
  std::vector<uint32_t> occ_node;        // ... and its node (d.way_nodes)
  std::vector<map_waynode> nodes;        // junctions, grouped by piece
  std::vector<uint32_t> jstart;          // nodes of piece p: [jstart[p], jstart[p + 1])
  std::vector<area_piece> apieces;
  std::vector<std::vector<map_pos>> apts;  // points of the area pieces, as clipped: never copied
  std::vector<blk_entry> entries;        // every record, in block order

  uint16_t subid(uint32_t piece) const {
    return static_cast<uint16_t>(piece - way_first_piece[piece_way[piece]]);
  }
};

template <typename T>
void release(std::vector<T>& v) {
  v.clear();
  v.shrink_to_fit();
}

// Everything in id order, so that neither the order of the objects nor that of
// the inputs shows; of repeats across overlapping inputs the first one stays.
void dedupe_objects(imp_data& d) {
  auto dedupe = [](auto& v) {
    auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
    if (!std::is_sorted(v.begin(), v.end(), by_id)) std::stable_sort(v.begin(), v.end(), by_id);
    v.erase(std::unique(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.id == b.id; }), v.end());
  };
  dedupe(d.ways);
  dedupe(d.pois);
  dedupe(d.places);
  dedupe(d.areas);
}

// Whether points may give a record in the cells of imp_cells.
bool pts_reach_cells(const map_pos* p, uint32_t n) {
  if (!imp_cells.set || n == 0) return true;
  float w = p[0].lon, e = p[0].lon, s = p[0].lat, no = p[0].lat;
  for (uint32_t i = 1; i < n; i++) {
    w = std::min(w, p[i].lon);
    e = std::max(e, p[i].lon);
    s = std::min(s, p[i].lat);
    no = std::max(no, p[i].lat);
  }
  // Across the 180th meridian the box is the whole width: kept.
  if (e - w > 180) return imp_cells.may_reach(-180, s, 180, no);
  return imp_cells.may_reach(w, s, e, no);
}

void split_ways(const imp_data& d, imp_blocks& b) {
  if (!imp_cells.set) b.ppts.reserve(d.way_pts.size() + d.way_pts.size() / 8);
  for (size_t w = 0; w < d.ways.size(); w++) {
    const imp_way& iw = d.ways[w];
    if (!pts_reach_cells(&d.way_pts[iw.first], iw.cnt)) continue;  // cut whole or not at all
    const uint32_t base = static_cast<uint32_t>(b.pieces.size());
    const size_t at = b.occ.size();
    b.occ.resize(at + iw.cnt, imp_occ{UINT32_MAX, -1});
    b.occ_node.insert(b.occ_node.end(), d.way_nodes.begin() + iw.first, d.way_nodes.begin() + iw.first + iw.cnt);
    imp_split_way(&d.way_pts[iw.first], static_cast<int>(iw.cnt), b.ppts, b.pieces, &b.occ[at], MAX_PIECES);
    b.piece_way.resize(b.pieces.size(), static_cast<uint32_t>(w));
    for (size_t i = at; i < b.occ.size(); i++)
      if (b.occ[i].piece != UINT32_MAX) b.occ[i].piece += base;
    if (!(w & 1023)) imp_progress("splitting ways", w, d.ways.size());
  }
  imp_progress_end("splitting ways");
  b.way_first_piece.assign(d.ways.size() + 1, 0);
  for (size_t p = b.pieces.size(); p-- > 0;) b.way_first_piece[b.piece_way[p]] = static_cast<uint32_t>(p);
}

// Junctions in the order they are made, each with the piece it belongs to.
struct junctions {
  std::vector<uint32_t> piece;
  std::vector<map_waynode> node;
};

// Piece pa's point ia is piece pb's point ib.
void link(const imp_data& d, const imp_blocks& b, junctions& j, uint32_t pa, int ia, uint32_t pb, int ib) {
  map_waynode n{};
  n.pnr = ia;
  n.d = b.ppts[b.pieces[pb].first + static_cast<uint32_t>(ib)];
  n.d_id = d.ways[b.piece_way[pb]].id;
  n.d_subid = b.subid(pb);
  n.d_pnr = ib;
  j.piece.push_back(pa);
  j.node.push_back(n);
}

// Every pair of occurrences of one OSM node in different pieces, both ways round.
void link_shared_nodes(const imp_data& d, const imp_blocks& b, junctions& j, imp_stats* st) {
  // Most nodes lie on one way point: only the placed points of nodes placed more
  // than once are sorted (two bits a node tell them).
  uint32_t nodes = 0;
  for (uint32_t n : b.occ_node) nodes = std::max(nodes, n + 1);
  std::vector<bool> seen(nodes), shared(nodes);
  for (size_t x = 0; x < b.occ_node.size(); x++) {
    if (b.occ[x].piece == UINT32_MAX) continue;
    const uint32_t n = b.occ_node[x];
    if (seen[n]) shared[n] = true;
    seen[n] = true;
  }
  std::vector<uint32_t> order;
  for (uint32_t x = 0; x < b.occ_node.size(); x++)
    if (b.occ[x].piece != UINT32_MAX && shared[b.occ_node[x]]) order.push_back(x);
  // By node, then by where it lies in the pieces: the order of the inputs and of
  // the objects in them does not show in the result.
  std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    if (b.occ_node[x] != b.occ_node[y]) return b.occ_node[x] < b.occ_node[y];
    const imp_occ ox = b.occ[x], oy = b.occ[y];
    if (ox.piece != oy.piece) return ox.piece < oy.piece;
    return ox.idx != oy.idx ? ox.idx < oy.idx : x < y;
  });
  // Mostly two points a node: as many links as sorted points, the pieces' own come later.
  j.piece.reserve(order.size() + 2 * b.pieces.size());
  j.node.reserve(order.size() + 2 * b.pieces.size());
  for (size_t i = 0; i < order.size();) {
    size_t k = i + 1;
    while (k < order.size() && b.occ_node[order[k]] == b.occ_node[order[i]]) k++;
    for (size_t x = i; x < k; x++)
      for (size_t y = x + 1; y < k; y++) {
        const imp_occ ox = b.occ[order[x]], oy = b.occ[order[y]];
        if (ox.piece == UINT32_MAX || oy.piece == UINT32_MAX || ox.piece == oy.piece) continue;  // no self-links
        // A waterway is drawn, never travelled: a ford's shared node links it to nothing.
        if (d.ways[b.piece_way[ox.piece]].type == MWAY_unknown || d.ways[b.piece_way[oy.piece]].type == MWAY_unknown)
          continue;
        link(d, b, j, ox.piece, ox.idx, oy.piece, oy.idx);
        link(d, b, j, oy.piece, oy.idx, ox.piece, ox.idx);
        st->junctions++;
      }
    i = k;
  }
}

// Piece k's last point inside its block to point 0 of piece k + 1, both ways.
void link_consecutive_pieces(const imp_data& d, const imp_blocks& b, junctions& j) {
  for (uint32_t p = 0; p + 1 < b.pieces.size(); p++) {
    if (b.piece_way[p] != b.piece_way[p + 1]) continue;
    const int last_inside = static_cast<int>(b.pieces[p].cnt) - 2;
    link(d, b, j, p, last_inside, p + 1, 0);
    link(d, b, j, p + 1, 0, p, last_inside);
  }
}

void link_junctions(imp_data& d, imp_blocks& b, imp_stats* st) {
  junctions j;
  link_shared_nodes(d, b, j, st);
  link_consecutive_pieces(d, b, j);
  // Counting sort of the nodes by piece (stable, so the order is reproducible).
  b.jstart.assign(b.pieces.size() + 1, 0);
  for (uint32_t p : j.piece) b.jstart[p + 1]++;
  for (size_t p = 0; p < b.pieces.size(); p++) b.jstart[p + 1] += b.jstart[p];
  b.nodes.resize(j.node.size());
  std::vector<uint32_t> fill(b.jstart.begin(), b.jstart.end() - 1);
  for (size_t i = 0; i < j.node.size(); i++) b.nodes[fill[j.piece[i]]++] = j.node[i];
  release(b.occ);
  release(b.occ_node);
}

// The rings of area a in grid units, closing repeats dropped, rings under 3 points left out.
void area_rings(const imp_data& d, const imp_area& a, std::vector<imp_ring>& rings) {
  rings.clear();
  for (uint32_t r = a.ring_first; r < a.ring_first + a.ring_cnt; r++) {
    imp_ring ring;
    const imp_ringref& rr = d.rings[r];
    ring.reserve(rr.cnt);
    for (uint32_t i = rr.first; i < rr.first + rr.cnt; i++)
      ring.push_back({(d.ring_pts[i].lon + 180.0) * MAP_HASH_DEGFACTOR, (d.ring_pts[i].lat + 180.0) * MAP_HASH_DEGFACTOR});
    if (ring.size() > 1 && ring.front().u == ring.back().u && ring.front().v == ring.back().v) ring.pop_back();
    if (ring.size() >= 3) rings.push_back(std::move(ring));
  }
}

// The area pieces of a run of areas (chunk); their first indexes pts, which the
// merge moves, uncopied, into apts[chunk].
struct clipped_areas {
  std::vector<area_piece> pieces;
  std::vector<map_pos> pts;
  std::vector<uint64_t> too_large;  // ids of areas left out
};

constexpr size_t AREAS_PER_CHUNK = 512;

bool area_reaches_cells(const imp_data& d, const imp_area& a) {
  for (uint32_t r = a.ring_first; r < a.ring_first + a.ring_cnt; r++)
    if (pts_reach_cells(&d.ring_pts[d.rings[r].first], d.rings[r].cnt)) return true;
  return false;
}

// Clips area a into c; false (nothing kept) when it would fill too many blocks.
bool clip_area(const imp_data& d, uint32_t a, clipped_areas& c, std::vector<imp_ring>& rings,
               std::vector<map_pos>& outline) {
  if (imp_cells.set && !area_reaches_cells(d, d.areas[a])) return true;
  area_rings(d, d.areas[a], rings);
  imp_unwrap_rings(rings);
  const size_t first_piece = c.pieces.size(), first_pt = c.pts.size();
  bool too_large = false;
  imp_clip_rings(rings, [&](int ilon, int ilat, const std::vector<imp_ring>& part) {
    // The sea is bounded by the extract, not by the limit.
    if (c.pieces.size() - first_piece >= IMP_MAX_AREA_BLOCKS && d.areas[a].id != IMP_SEA_ID)
      return !(too_large = true);
    imp_rings_outline(part, ilon, ilat, outline);
    if (outline.empty()) return true;
    c.pieces.push_back({a, static_cast<uint32_t>(c.pts.size()), static_cast<uint32_t>(outline.size()), 0, ilon, ilat});
    c.pts.insert(c.pts.end(), outline.begin(), outline.end());
    return true;
  });
  if (!too_large) return true;
  c.pieces.resize(first_piece);
  c.pts.resize(first_pt);
  return false;
}

void clip_areas(imp_data& d, imp_blocks& b, imp_stats* st) {
  const size_t chunks = (d.areas.size() + AREAS_PER_CHUNK - 1) / AREAS_PER_CHUNK;
  b.apts.resize(chunks);
  par_ordered<clipped_areas>(
      chunks,
      [&](size_t i, clipped_areas& c) {
        std::vector<imp_ring> rings;
        std::vector<map_pos> outline;
        const size_t end = std::min(d.areas.size(), (i + 1) * AREAS_PER_CHUNK);
        for (size_t a = i * AREAS_PER_CHUNK; a < end; a++)
          if (!clip_area(d, static_cast<uint32_t>(a), c, rings, outline)) c.too_large.push_back(d.areas[a].id);
      },
      [&](size_t i, clipped_areas& c) {
        for (area_piece& p : c.pieces) p.chunk = static_cast<uint32_t>(i);
        b.apieces.insert(b.apieces.end(), c.pieces.begin(), c.pieces.end());
        b.apts[i] = std::move(c.pts);
        for (uint64_t id : c.too_large) {
          if (st->areas_too_large < 3) st->too_large_ids[st->areas_too_large] = id;
          st->areas_too_large++;
        }
        imp_progress("clipping areas", (i + 1) * AREAS_PER_CHUNK, d.areas.size());
      });
  imp_progress_end("clipping areas");
}

void group_by_block(const imp_data& d, imp_blocks& b) {
  std::vector<blk_entry>& e = b.entries;
  e.reserve(b.pieces.size() + b.apieces.size() + d.pois.size() + d.places.size());
  for (uint32_t p = 0; p < b.pieces.size(); p++) {
    const map_hashpos c = b.pieces[p].pos;
    e.push_back({block_key(c.ilon, c.ilat), (d.ways[b.piece_way[p]].id << 16) | b.subid(p), p, REC_WAY, c.ilon, c.ilat});
  }
  for (uint32_t a = 0; a < b.apieces.size(); a++) {
    const area_piece& ap = b.apieces[a];
    e.push_back({block_key(ap.ilon, ap.ilat), d.areas[ap.area].id, a, REC_AREA, ap.ilon, ap.ilat});
  }
  for (uint32_t i = 0; i < d.places.size(); i++) {
    const map_hashpos c = map_pos2ipos({d.places[i].lon, d.places[i].lat});
    e.push_back({block_key(c.ilon, c.ilat), d.places[i].id, i, REC_PLACE, c.ilon, c.ilat});
  }
  for (uint32_t i = 0; i < d.pois.size(); i++) {
    const map_hashpos c = map_pos2ipos({d.pois[i].lon, d.pois[i].lat});
    e.push_back({block_key(c.ilon, c.ilat), d.pois[i].id, i, REC_POI, c.ilon, c.ilat});
  }
  if (imp_cells.set)
    e.erase(std::remove_if(e.begin(), e.end(), [](const blk_entry& x) { return !imp_cells.has_block(x.ilon, x.ilat); }),
            e.end());
  std::sort(e.begin(), e.end(), [](const blk_entry& x, const blk_entry& y) {
    if (x.key != y.key) return x.key < y.key;
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.rec != y.rec) return x.rec < y.rec;
    return x.idx < y.idx;
  });
}

// One record of any kind as the store wants it; its texts and arrays point into
// the staging and the phase arrays.
union any_record {
  map_way way;
  map_area area;
  map_place place;
  map_poi poi;
};

char* text_at(const imp_data& d, uint32_t off) { return const_cast<char*>(d.str(off)); }

// The record maker: fills r for entry e and returns it.
const void* make_record(const imp_data& d, const imp_blocks& b, const blk_entry& e, any_record& r) {
  switch (e.kind) {
    case REC_WAY: {
      const imp_way& iw = d.ways[b.piece_way[e.idx]];
      map_way& w = r.way = map_way{};
      w.id = iw.id;
      w.subid = b.subid(e.idx);
      w.type = iw.type;
      w.flags = iw.flags;
      snprintf(w.name, sizeof(w.name), "%s", d.str(iw.name));
      snprintf(w.ref, sizeof(w.ref), "%s", d.str(iw.ref));
      w.p = const_cast<map_pos*>(&b.ppts[b.pieces[e.idx].first]);
      w.p_cnt = static_cast<int>(b.pieces[e.idx].cnt);
      w.n = const_cast<map_waynode*>(b.nodes.data()) + b.jstart[e.idx];
      w.n_cnt = static_cast<int>(b.jstart[e.idx + 1] - b.jstart[e.idx]);
      return &w;
    }
    case REC_AREA: {
      const area_piece& ap = b.apieces[e.idx];
      map_area& a = r.area = map_area{};
      a.id = d.areas[ap.area].id;
      a.type = d.areas[ap.area].type;
      a.p = const_cast<map_pos*>(&b.apts[ap.chunk][ap.first]);
      a.p_cnt = static_cast<int>(ap.cnt);
      return &a;
    }
    case REC_PLACE: {
      const imp_place& s = d.places[e.idx];
      map_place& p = r.place = map_place{};
      p.lon = s.lon;
      p.lat = s.lat;
      p.id = s.id;
      p.type = s.type;
      p.population = s.population;
      p.country = text_at(d, s.country);
      p.state = text_at(d, s.state);
      p.district = text_at(d, s.district);
      p.name = text_at(d, s.name);
      p.postalcode = text_at(d, s.postalcode);
      return &p;
    }
    default: {
      const imp_poi& s = d.pois[e.idx];
      map_poi& p = r.poi = map_poi{};
      p.lon = s.lon;
      p.lat = s.lat;
      p.id = s.id;
      p.type = s.type;
      p.name = text_at(d, s.name);
      p.additional = text_at(d, s.additional);
      return &p;
    }
  }
}

template <typename R, int (*F)(const R*)>
int size_of(const void* r) {
  return F(static_cast<const R*>(r));
}
template <typename R, int (*F)(map_hash*, const R*)>
int add_to(map_hash* mh, const void* r) {
  return F(mh, static_cast<const R*>(r));
}

// The store's size and add operation of each record kind (areas are added a run at a time).
struct record_ops {
  int (*size)(const void*);
  int (*add)(map_hash*, const void*);
};
const record_ops rec_ops[] = {
    {size_of<map_way, map_way_getsize>, add_to<map_way, map_way_add_to_hash>},
    {size_of<map_area, map_area_getsize>, nullptr},
    {size_of<map_place, map_place_getsize>, add_to<map_place, map_place_add_to_hash>},
    {size_of<map_poi, map_poi_getsize>, add_to<map_poi, map_poi_add_to_hash>},
};

size_t block_end(const std::vector<blk_entry>& e, size_t i) {
  size_t j = i;
  while (j < e.size() && e[j].key == e[i].key) j++;
  return j;
}

// The tracked allocator and the map store serve one thread at a time: the block
// builders hold this while they allocate, the writer while it saves.
std::mutex store_mu;

// A block built on a worker, with the records of each kind it holds.
struct built_block {
  map_hash* mh = nullptr;
  int records[4] = {};
};

// The data size the records of entries [i, j) take in a block.
int block_size(const imp_data& d, const imp_blocks& b, size_t i, size_t j) {
  any_record r;
  int size = MAP_REC_ALIGN;
  for (size_t k = i; k < j; k++)
    size += align_up(rec_ops[b.entries[k].kind].size(make_record(d, b, b.entries[k], r))) + MAP_REC_ALIGN;
  return size;
}

// Adds the records of entries [i, j) to out.mh, made for them.
void fill_block(const imp_data& d, const imp_blocks& b, size_t i, size_t j, built_block& out) {
  const std::vector<blk_entry>& e = b.entries;
  any_record r;
  out.mh->pos = {e[i].ilon, e[i].ilat};
  std::vector<map_area> areas;
  for (size_t k = i; k < j; k++) {
    const void* rec = make_record(d, b, e[k], r);
    out.records[e[k].kind]++;
    if (e[k].kind != REC_AREA) {
      rec_ops[e[k].kind].add(out.mh, rec);
      continue;
    }
    areas.push_back(r.area);
    if (k + 1 == j || e[k + 1].kind != REC_AREA)
      map_area_add_all_to_hash(out.mh, areas.data(), static_cast<int>(areas.size()));
  }
}

// Builds the blocks [first, first + out.size()), each in one allocation of the
// size it needs, all allocated under one hold of the lock. A block without
// memory stays null, and so do those after it.
void build_blocks(const imp_data& d, const imp_blocks& b, const std::vector<size_t>& starts, size_t first,
                  std::vector<built_block>& out) {
  std::vector<int> sizes(out.size());
  for (size_t n = 0; n < out.size(); n++) sizes[n] = block_size(d, b, starts[first + n], starts[first + n + 1]);
  {
    std::lock_guard<std::mutex> lock(store_mu);
    for (size_t n = 0; n < out.size(); n++) {
      if (!(out[n].mh = map_hash_alloc(sizes[n]))) {
        const blk_entry& e = b.entries[starts[first + n]];
        imp_warn("import: no memory for block %d,%d (%d bytes)", e.ilon, e.ilat, sizes[n]);
        break;
      }
    }
  }
  for (size_t n = 0; n < out.size() && out[n].mh; n++) fill_block(d, b, starts[first + n], starts[first + n + 1], out[n]);
}

// What is written of the map files starts on its way to the disk while the next
// blocks are built, so that the sync of the install finds little left to write.
// A thread of its own asks for it: the request may wait for the disk's queue.
// Only a hint: the sync itself reports what fails.
class writeback {
 public:
  // Without a thread (none can be started when memory is short) the kernel writes back alone.
  writeback() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~writeback() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  writeback(const writeback&) = delete;
  writeback& operator=(const writeback&) = delete;

  // The map file of the cell (ilon, ilat) has new bytes.
  void file_of(int ilon, int ilat) {
    if (!thread_.joinable()) return;
    char fn[512];
    map_ls_get_filename(fn, sizeof(fn), ilon, ilat);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (std::find(pending_.begin(), pending_.end(), fn) == pending_.end()) pending_.emplace_back(fn);
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return done_ || !pending_.empty(); });
      if (pending_.empty()) return;
      std::vector<std::string> files;
      files.swap(pending_);
      lock.unlock();
      for (const std::string& fn : files) {
        const int fd = open(fn.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        close(fd);
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> pending_;
  bool done_ = false;
  std::thread thread_;
};

// Blocks handed from a worker to the writer at a time: fewer hand-overs, a few
// more blocks in memory.
constexpr size_t BLOCKS_PER_CHUNK = 16;

// Blocks are built on worker threads and handed to the cache in order, which
// writes each to its file: one file after the other, a few blocks in memory.
int write_blocks(const imp_data& d, const imp_blocks& b, imp_stats* st, std::vector<imp_file>* files) {
  const std::vector<blk_entry>& e = b.entries;
  std::vector<size_t> starts;
  for (size_t i = 0; i < e.size(); i = block_end(e, i)) starts.push_back(i);
  starts.push_back(e.size());
  const size_t nblocks = starts.size() - 1;
  size_t cells = 0;
  for (size_t k = 0; k < nblocks; k++) cells += k == 0 || e[starts[k]].key >> 16 != e[starts[k - 1]].key >> 16;
  const size_t files_before = files->size();
  std::atomic<bool> failed{false};
  uint64_t last_file = UINT64_MAX;
  writeback wb;
  auto save = [&](size_t n, built_block& out) {
    if (!out.mh || failed) {
      failed = true;
      ml_free(out.mh);
      return;
    }
    map_save_hash(out.mh);  // straight to its file: the cache would only hold it until it is freed
    ml_free(out.mh);
    st->pieces += out.records[REC_WAY];
    st->area_pieces += out.records[REC_AREA];
    const size_t i = starts[n];
    const uint64_t file = e[i].key >> 16;
    if (file != last_file) {
      if (!files->empty()) wb.file_of(e[i - 1].ilon, e[i - 1].ilat);
      st->files++;
      files->push_back({e[i].ilon / MAP_LSHASHFACTOR, e[i].ilat / MAP_LSHASHFACTOR, {}});
    }
    files->back().slot_nrs.push_back(static_cast<uint16_t>(map_ls_slot(e[i].ilon, e[i].ilat)));
    last_file = file;
    st->blocks++;
  };
  par_ordered<std::vector<built_block>>(
      (nblocks + BLOCKS_PER_CHUNK - 1) / BLOCKS_PER_CHUNK,
      [&](size_t c, std::vector<built_block>& out) {
        const size_t first = c * BLOCKS_PER_CHUNK;
        out.resize(std::min(nblocks, first + BLOCKS_PER_CHUNK) - first);
        if (!failed) build_blocks(d, b, starts, first, out);
      },
      [&](size_t c, std::vector<built_block>& out) {
        for (size_t k = 0; k < out.size(); k++) {
          std::lock_guard<std::mutex> lock(store_mu);  // a block at a time: the builders allocate in between
          save(c * BLOCKS_PER_CHUNK + k, out[k]);
        }
        const blk_entry& last = e[starts[c * BLOCKS_PER_CHUNK + out.size()] - 1];
        wb.file_of(last.ilon, last.ilat);
        imp_progress_in("writing cells", files->size() - files_before, cells, "cells", 1);
      });
  if (failed) return -1;
  map_save_all();  // the files' indexes
  if (!e.empty()) wb.file_of(e.back().ilon, e.back().ilat);
  imp_progress_end("writing cells");
  return 0;
}

// Written even without places (empty then), so that a tree is always complete.
// Returns the records written: places, then streets.
int write_place_index(const imp_data& d) {
  map_search_open();
  for (const imp_place& p : d.places)
    map_search_add(text_at(d, p.country), text_at(d, p.name), p.id, p.lon, p.lat);
  const int streets = imp_write_street_index(d);
  map_search_init();
  return static_cast<int>(d.places.size()) + streets;
}

// The blocks of the cells of imp_cells (all when none is set).
int write_cells(imp_data& d, imp_stats* st, std::vector<imp_file>* files) {
  imp_blocks b;
  split_ways(d, b);
  link_junctions(d, b, st);
  clip_areas(d, b, st);
  group_by_block(d, b);
  return write_blocks(d, b, st, files);
}

// The staged data in bytes, for the estimate of what cutting it into blocks takes.
uint64_t staged_bytes(const imp_data& d) {
  return d.way_pts.capacity() * sizeof(map_pos) + d.way_nodes.capacity() * sizeof(uint32_t) +
         d.ring_pts.capacity() * sizeof(map_pos) + d.ways.capacity() * sizeof(imp_way) +
         d.areas.capacity() * sizeof(imp_area) + d.rings.capacity() * sizeof(imp_ringref);
}

// The lon range of the cells with data: the first and last column.
void data_columns(const imp_data& d, int* c0, int* c1) {
  *c0 = 180;
  *c1 = -181;
  auto grow = [&](const map_pos* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
      const int c = map_pos2ipos(p[i]).ilon / MAP_LSHASHFACTOR - 180;
      *c0 = std::min(*c0, c);
      *c1 = std::max(*c1, c);
    }
  };
  grow(d.way_pts.data(), d.way_pts.size());
  grow(d.ring_pts.data(), d.ring_pts.size());
  for (const imp_poi& p : d.pois) {
    const map_pos at{p.lon, p.lat};
    grow(&at, 1);
  }
  for (const imp_place& p : d.places) {
    const map_pos at{p.lon, p.lat};
    grow(&at, 1);
  }
}

// Bands of cell columns cut into blocks one after the other, so that what the
// cutting holds (pieces, junctions, clipped areas, the records of a block) is
// that of one band: as many as the memory left under the limit asks for. Each
// band gives the files a build of its cells gives, which are those of a whole build.
std::vector<imp_cell_range> write_bands(const imp_data& d) {
  const imp_cell_range all = imp_cells;
  const uint64_t limit = imp_memory_budget_mb();
  // Measured: cutting takes some 1.4 times the staged data at its peak (128
  // copies of Liechtenstein: 600 MB on 430 MB).
  const uint64_t need = staged_bytes(d) * 14 / 10 / (1024 * 1024);
  uint64_t room = limit * 85 / 100 > imp_anon_mb() ? limit * 85 / 100 - imp_anon_mb() : 1;
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {  // ulimit -v: what is mapped counts
    const uint64_t as = static_cast<uint64_t>(rl.rlim_cur) / (1024 * 1024) * 8 / 10, vm = imp_status_mb("VmSize");
    room = std::min(room, as > vm ? as - vm : 1);
  }
  int c0, c1;
  data_columns(d, &c0, &c1);
  if (all.set) {
    c0 = std::max(c0, all.lon0);
    c1 = std::min(c1, all.lon1);
  }
  const int columns = c1 - c0 + 1;
  uint64_t n = limit == 0 || columns <= 1 ? 1 : (need + room - 1) / room;
  // The reading's peak was there anyway: up to 4 bands keep the cutting below it.
  const uint64_t hwm = imp_status_mb("VmHWM"), anon = imp_anon_mb();
  const uint64_t below_peak = hwm > anon + 64 ? hwm - anon : 64;
  n = std::max<uint64_t>(n, std::min<uint64_t>(4, (need + below_peak - 1) / below_peak));
  n = std::clamp<uint64_t>(n, 1, static_cast<uint64_t>(std::max(columns, 1)));
  if (n == 1) return {all};
  if (!imp_quiet) fprintf(stderr, "cutting in %llu bands of cells (memory limit %llu MB, %llu MB in use)\n",
                          static_cast<unsigned long long>(n), static_cast<unsigned long long>(limit),
                          static_cast<unsigned long long>(anon));
  std::vector<imp_cell_range> bands;
  for (uint64_t k = 0; k < n; k++) {
    imp_cell_range r = all.set ? all : imp_cell_range{true, c0, -90, c1, 89};
    r.lon0 = c0 + static_cast<int>(static_cast<uint64_t>(columns) * k / n);
    r.lon1 = c0 + static_cast<int>(static_cast<uint64_t>(columns) * (k + 1) / n) - 1;
    if (r.lon1 >= r.lon0) bands.push_back(r);
  }
  return bands;
}

}  // namespace

uint64_t imp_proc_mb(const char* file, const char* key) {
  FILE* f = fopen(file, "re");
  if (!f) return 0;
  char line[256];
  unsigned long long kb = 0;
  const size_t n = strlen(key);
  while (fgets(line, sizeof(line), f))
    if (!strncmp(line, key, n) && line[n] == ':') kb = strtoull(line + n + 1, nullptr, 10);
  fclose(f);
  return kb / 1024;
}

uint64_t imp_status_mb(const char* key) { return imp_proc_mb("/proc/self/status", key); }

uint64_t imp_anon_mb() { return imp_status_mb("RssAnon"); }

int imp_write_map(imp_data& d, imp_stats* st, std::vector<imp_file>* files) {
  *st = imp_stats{};
  files->clear();
  dedupe_objects(d);
  imp_sea(d);
  // The place index (its own file, read only from the staging) is written while
  // the blocks are, on a thread of its own when one starts.
  struct joined_thread {  // also when the cutting throws (out of memory)
    std::thread t;
    ~joined_thread() {
      if (t.joinable()) t.join();
    }
  } index;
  try {
    index.t = std::thread([&] {
      try {
        st->index_records = write_place_index(d);
      } catch (const std::exception&) {
        st->index_records = -1;  // out of memory: the build fails
      }
    });
  } catch (const std::system_error&) {
  }
  const imp_cell_range all = imp_cells;
  int r = 0;
  for (const imp_cell_range& band : write_bands(d)) {
    imp_cells = band;
    r = write_cells(d, st, files);
    imp_cells = all;
    if (r != 0) break;
  }
  if (index.t.joinable()) index.t.join();
  else if (r == 0) st->index_records = write_place_index(d);
  if (r != 0 || st->index_records < 0) return -1;
  release(d.way_nodes);
  release(d.ring_pts);
  malloc_trim(0);
  st->ways = static_cast<int>(d.ways.size());
  st->areas = static_cast<int>(d.areas.size());
  st->pois = static_cast<int>(d.pois.size());
  st->places = static_cast<int>(d.places.size());
  return 0;
}

