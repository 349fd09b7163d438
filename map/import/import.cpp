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

#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "core/config.h"
#include "core/log.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/import/geometry.h"
#include "map/records.h"
#include "map/search_index.h"

bool imp_quiet = false;

namespace {

int last_pct = -1;
const char* last_phase = nullptr;

constexpr int MAX_PIECES = 65536;  // subid is 16 bits

struct blk_entry {
  uint64_t key;     // file, then slot: blocks of one file are written together
  uint64_t rec;     // record key inside the block
  uint32_t idx;
  uint8_t kind;     // 0 way piece, 1 area piece, 2 place, 3 POI
  int ilon, ilat;
};

uint64_t block_key(int ilon, int ilat) {
  const uint64_t file = (static_cast<uint64_t>(ilon / 80) << 9) | static_cast<uint64_t>(ilat / 80);
  const uint64_t nr = static_cast<uint64_t>((ilon % 80) * 80 + ilat % 80);
  return (file << 16) | nr;
}

int align_up(int n) { return (n + MAP_REC_ALIGN - 1) / MAP_REC_ALIGN * MAP_REC_ALIGN; }

struct area_piece {
  uint32_t area;
  uint32_t first, cnt;
  int ilon, ilat;
};

}  // namespace

uint32_t imp_data::add_text(const char* s) {
  if (!s || !*s) return 0;
  uint32_t off = static_cast<uint32_t>(text.size());
  text.append(s);
  text.push_back('\0');
  return off;
}

void imp_progress(const char* phase, uint64_t done, uint64_t total) {
  if (imp_quiet) return;
  int pct = total ? static_cast<int>(done * 100 / total) : 100;
  if (pct > 100) pct = 100;
  const bool tty = isatty(2);
  if (phase == last_phase && (pct == last_pct || (!tty && pct / 25 == last_pct / 25))) return;
  last_phase = phase;
  last_pct = pct;
  if (tty) fprintf(stderr, "\r%-20s %3d%%", phase, pct);
  else fprintf(stderr, "%-20s %3d%%\n", phase, pct);
}

void imp_progress_end(const char* phase) {
  if (imp_quiet) return;
  if (last_phase != phase || last_pct != 100) {
    last_pct = 99;
    imp_progress(phase, 1, 1);
  }
  if (isatty(2)) fputc('\n', stderr);
  last_phase = nullptr;
}

int imp_write_map(imp_data& d, imp_stats* st) {
  *st = imp_stats{};
  // Repeats across overlapping inputs: the first one of an id stays.
  auto dedupe = [](auto& v) {
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    v.erase(std::unique(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.id == b.id; }), v.end());
  };
  dedupe(d.pois);
  dedupe(d.places);
  dedupe(d.areas);

  // Ways into pieces.
  std::vector<map_pos> ppts;
  std::vector<imp_piece> pieces;
  std::vector<uint32_t> piece_way;
  std::vector<imp_occ> occ(d.way_pts.size());
  ppts.reserve(d.way_pts.size() + d.way_pts.size() / 8);
  for (size_t w = 0; w < d.ways.size(); w++) {
    const imp_way& iw = d.ways[w];
    const uint32_t base = static_cast<uint32_t>(pieces.size());
    imp_split_way(&d.way_pts[iw.first], static_cast<int>(iw.cnt), ppts, pieces, &occ[iw.first], MAX_PIECES);
    piece_way.resize(pieces.size(), static_cast<uint32_t>(w));
    for (uint32_t i = iw.first; i < iw.first + iw.cnt; i++)
      if (occ[i].piece != UINT32_MAX) occ[i].piece += base;
    if (!(w & 1023)) imp_progress("splitting ways", w, d.ways.size());
  }
  imp_progress_end("splitting ways");
  std::vector<uint32_t> way_first_piece(d.ways.size() + 1, 0);
  for (size_t p = pieces.size(); p-- > 0;) way_first_piece[piece_way[p]] = static_cast<uint32_t>(p);
  auto subid = [&](uint32_t piece) { return static_cast<uint16_t>(piece - way_first_piece[piece_way[piece]]); };

  // Junctions: shared OSM nodes, then consecutive pieces.
  std::vector<uint32_t> jpiece;
  std::vector<map_waynode> jnode;
  auto link = [&](uint32_t pa, int ia, uint32_t pb, int ib) {
    const imp_piece& b = pieces[pb];
    map_waynode n{};
    n.pnr = ia;
    n.d = ppts[b.first + static_cast<uint32_t>(ib)];
    n.d_id = d.ways[piece_way[pb]].id;
    n.d_subid = subid(pb);
    n.d_pnr = ib;
    jpiece.push_back(pa);
    jnode.push_back(n);
  };
  {
    std::vector<uint32_t> order(d.way_pts.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return d.way_nodes[a] != d.way_nodes[b] ? d.way_nodes[a] < d.way_nodes[b] : a < b;
    });
    for (size_t i = 0; i < order.size();) {
      size_t j = i + 1;
      while (j < order.size() && d.way_nodes[order[j]] == d.way_nodes[order[i]]) j++;
      for (size_t a = i; a < j; a++)
        for (size_t b = a + 1; b < j; b++) {
          const imp_occ oa = occ[order[a]], ob = occ[order[b]];
          if (oa.piece == UINT32_MAX || ob.piece == UINT32_MAX || oa.piece == ob.piece) continue;  // no self-links
          link(oa.piece, oa.idx, ob.piece, ob.idx);
          link(ob.piece, ob.idx, oa.piece, oa.idx);
          st->junctions++;
        }
      i = j;
    }
  }
  for (uint32_t p = 0; p + 1 < pieces.size(); p++) {
    if (piece_way[p] != piece_way[p + 1]) continue;
    const int last_inside = static_cast<int>(pieces[p].cnt) - 2;
    link(p, last_inside, p + 1, 0);
    link(p + 1, 0, p, last_inside);
  }
  // Counting sort of the nodes by piece (stable, so the order is reproducible).
  std::vector<uint32_t> jstart(pieces.size() + 1, 0);
  for (uint32_t p : jpiece) jstart[p + 1]++;
  for (size_t p = 0; p < pieces.size(); p++) jstart[p + 1] += jstart[p];
  std::vector<map_waynode> nodes(jnode.size());
  {
    std::vector<uint32_t> fill(jstart.begin(), jstart.end() - 1);
    for (size_t i = 0; i < jnode.size(); i++) nodes[fill[jpiece[i]]++] = jnode[i];
  }
  jnode.clear();
  jnode.shrink_to_fit();
  jpiece.clear();
  jpiece.shrink_to_fit();
  occ.clear();
  occ.shrink_to_fit();
  d.way_nodes.clear();
  d.way_nodes.shrink_to_fit();

  // Areas clipped to their blocks.
  std::vector<area_piece> apieces;
  std::vector<map_pos> apts;
  {
    std::vector<imp_ring> rings;
    std::vector<map_pos> outline;
    for (size_t a = 0; a < d.areas.size(); a++) {
      const imp_area& ia = d.areas[a];
      rings.clear();
      for (uint32_t r = ia.ring_first; r < ia.ring_first + ia.ring_cnt; r++) {
        imp_ring ring;
        const imp_ringref& rr = d.rings[r];
        ring.reserve(rr.cnt);
        for (uint32_t i = rr.first; i < rr.first + rr.cnt; i++)
          ring.push_back({(d.ring_pts[i].lon + 180.0) * MAP_HASH_DEGFACTOR, (d.ring_pts[i].lat + 180.0) * MAP_HASH_DEGFACTOR});
        if (ring.size() > 1 && ring.front().u == ring.back().u && ring.front().v == ring.back().v) ring.pop_back();
        if (ring.size() >= 3) rings.push_back(std::move(ring));
      }
      imp_clip_rings(rings, [&](int ilon, int ilat, const std::vector<imp_ring>& part) {
        imp_rings_outline(part, ilon, ilat, outline);
        if (outline.empty()) return;
        apieces.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(apts.size()),
                           static_cast<uint32_t>(outline.size()), ilon, ilat});
        apts.insert(apts.end(), outline.begin(), outline.end());
      });
      if (!(a & 1023)) imp_progress("clipping areas", a, d.areas.size());
    }
    imp_progress_end("clipping areas");
  }
  d.ring_pts.clear();
  d.ring_pts.shrink_to_fit();
  malloc_trim(0);

  // Group by block.
  std::vector<blk_entry> e;
  e.reserve(pieces.size() + apieces.size() + d.pois.size() + d.places.size());
  for (uint32_t p = 0; p < pieces.size(); p++) {
    const map_hashpos c = pieces[p].pos;
    e.push_back({block_key(c.ilon, c.ilat), (d.ways[piece_way[p]].id << 16) | subid(p), p, 0, c.ilon, c.ilat});
  }
  for (uint32_t a = 0; a < apieces.size(); a++) {
    const area_piece& ap = apieces[a];
    e.push_back({block_key(ap.ilon, ap.ilat), d.areas[ap.area].id, a, 1, ap.ilon, ap.ilat});
  }
  for (uint32_t i = 0; i < d.places.size(); i++) {
    const map_hashpos c = map_pos2ipos({d.places[i].lon, d.places[i].lat});
    e.push_back({block_key(c.ilon, c.ilat), d.places[i].id, i, 2, c.ilon, c.ilat});
  }
  for (uint32_t i = 0; i < d.pois.size(); i++) {
    const map_hashpos c = map_pos2ipos({d.pois[i].lon, d.pois[i].lat});
    e.push_back({block_key(c.ilon, c.ilat), d.pois[i].id, i, 3, c.ilon, c.ilat});
  }
  std::sort(e.begin(), e.end(), [](const blk_entry& a, const blk_entry& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.rec != b.rec) return a.rec < b.rec;
    return a.idx < b.idx;
  });

  // Records as the store wants them; the variable parts point into our arrays.
  auto make_way = [&](uint32_t p, map_way& w) {
    const imp_way& iw = d.ways[piece_way[p]];
    w = map_way{};
    w.id = iw.id;
    w.subid = subid(p);
    w.type = iw.type;
    w.flags = iw.flags;
    snprintf(w.name, sizeof(w.name), "%s", d.str(iw.name));
    snprintf(w.ref, sizeof(w.ref), "%s", d.str(iw.ref));
    w.p = &ppts[pieces[p].first];
    w.p_cnt = static_cast<int>(pieces[p].cnt);
    w.n = nodes.data() + jstart[p];
    w.n_cnt = static_cast<int>(jstart[p + 1] - jstart[p]);
  };
  auto make_area = [&](uint32_t a, map_area& r) {
    r = map_area{};
    r.id = d.areas[apieces[a].area].id;
    r.type = d.areas[apieces[a].area].type;
    r.p = &apts[apieces[a].first];
    r.p_cnt = static_cast<int>(apieces[a].cnt);
  };
  auto text = [&](uint32_t off) { return const_cast<char*>(d.str(off)); };
  auto make_place = [&](uint32_t i, map_place& r) {
    const imp_place& s = d.places[i];
    r = map_place{};
    r.lon = s.lon;
    r.lat = s.lat;
    r.id = s.id;
    r.type = s.type;
    r.population = s.population;
    r.country = text(s.country);
    r.state = text(s.state);
    r.district = text(s.district);
    r.name = text(s.name);
    r.postalcode = text(s.postalcode);
  };
  auto make_poi = [&](uint32_t i, map_poi& r) {
    const imp_poi& s = d.pois[i];
    r = map_poi{};
    r.lon = s.lon;
    r.lat = s.lat;
    r.id = s.id;
    r.type = s.type;
    r.name = text(s.name);
    r.additional = text(s.additional);
  };

  uint64_t last_file = UINT64_MAX;
  size_t nblocks = 0;
  for (size_t i = 0; i < e.size();) {
    size_t j = i;
    while (j < e.size() && e[j].key == e[i].key) j++;
    nblocks++;
    i = j;
  }
  size_t done = 0;
  map_way w;
  map_area ar;
  map_place pl;
  map_poi po;
  for (size_t i = 0; i < e.size();) {
    size_t j = i;
    int size = 0;
    for (; j < e.size() && e[j].key == e[i].key; j++) {
      int s = 0;
      switch (e[j].kind) {
        case 0: make_way(e[j].idx, w); s = map_way_getsize(&w); break;
        case 1: make_area(e[j].idx, ar); s = map_area_getsize(&ar); break;
        case 2: make_place(e[j].idx, pl); s = map_place_getsize(&pl); break;
        default: make_poi(e[j].idx, po); s = map_poi_getsize(&po); break;
      }
      size += align_up(s) + MAP_REC_ALIGN;
    }
    map_hash* mh = map_hash_alloc(size + MAP_REC_ALIGN);
    if (!mh) {
      d_printf("import: no memory for block %d,%d (%d bytes)", e[i].ilon, e[i].ilat, size);
      return -1;
    }
    mh->pos = {e[i].ilon, e[i].ilat};
    for (size_t k = i; k < j; k++) {
      switch (e[k].kind) {
        case 0: make_way(e[k].idx, w); map_way_add_to_hash(mh, &w); st->pieces++; break;
        case 1: make_area(e[k].idx, ar); map_area_add_to_hash(mh, &ar); st->area_pieces++; break;
        case 2: make_place(e[k].idx, pl); map_place_add_to_hash(mh, &pl); break;
        default: make_poi(e[k].idx, po); map_poi_add_to_hash(mh, &po); break;
      }
    }
    const uint64_t file = e[i].key >> 16;
    if (file != last_file) st->files++;
    last_file = file;
    map_hash_add(mh);
    map_hash_free(mh, 0);  // written to its file and released: one block in memory at a time
    st->blocks++;
    i = j;
    imp_progress("writing blocks", ++done, nblocks);
  }
  map_save_all();
  imp_progress_end("writing blocks");

  for (const imp_place& p : d.places)
    map_search_add(text(p.country), text(p.name), p.id, p.lon, p.lat);
  map_search_init();

  st->ways = static_cast<int>(d.ways.size());
  st->areas = static_cast<int>(d.areas.size());
  st->pois = static_cast<int>(d.pois.size());
  st->places = static_cast<int>(d.places.size());
  return 0;
}

namespace {

int mkdir_p(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return ec ? -1 : 0;
}

}  // namespace

namespace {

// With -q the map store's log lines stay in its log file and off the terminal;
// our own error messages are printed after stderr is back.
struct quiet_stderr {
  int saved = -1;
  quiet_stderr() {
    if (!imp_quiet) return;
    fflush(stderr);
    saved = dup(2);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && devnull >= 0) dup2(devnull, 2);
    if (devnull >= 0) close(devnull);
  }
  void restore() {
    if (saved < 0) return;
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }
  ~quiet_stderr() { restore(); }
};

}  // namespace

int import_build(const char* const* inputs, int n, const char* outdir) {
  // Decoding threads would each keep an arena of freed buffers, and the decoded
  // data comes in 64 KiB pieces: map those singly so they go back when freed.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  starttime = time(nullptr);
  if (mkdir_p(outdir) != 0) {
    fprintf(stderr, "varnel-map build: cannot create %s: %s\n", outdir, strerror(errno));
    return -1;
  }
  std::string tmpl = std::string(outdir) + "/.varnel-build-XXXXXX";
  if (tmpl.size() + 32 >= CONFIG_PATHLEN) {
    fprintf(stderr, "varnel-map build: output path too long: %s\n", outdir);
    return -1;
  }
  std::vector<char> tbuf(tmpl.begin(), tmpl.end());
  tbuf.push_back('\0');
  if (!mkdtemp(tbuf.data())) {
    fprintf(stderr, "varnel-map build: cannot create a directory in %s: %s\n", outdir, strerror(errno));
    return -1;
  }
  const std::string tmp = tbuf.data();
  const std::string tmpmap = tmp + "/varnel/map";
  quiet_stderr quiet;
  auto fail = [&](const char* msg) {
    map_clear();
    quiet.restore();
    if (msg) fprintf(stderr, "varnel-map build: %s\n", msg);
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
    return -1;
  };
  if (mkdir_p(tmpmap) != 0) return fail("cannot create the temporary output directory");

  // The map store writes below datapath; its log goes beside, into the temporary tree.
  snprintf(datapath, sizeof(datapath), "%s/", tmpmap.c_str());
  snprintf(logpath, sizeof(logpath), "%s/", tmp.c_str());
  map_init();

  char err[512];
  imp_data d;
  if (imp_read_osm(inputs, n, d, err, sizeof(err)) != 0) return fail(err);
  if (d.ways.empty() && d.areas.empty() && d.pois.empty() && d.places.empty())
    return fail("the input holds no ways, areas, points of interest or places to import");
  if (d.missing_nodes && !imp_quiet)
    fprintf(stderr, "%llu node references without a location skipped\n",
            static_cast<unsigned long long>(d.missing_nodes));
  imp_stats st;
  if (imp_write_map(d, &st) != 0) return fail("writing the map failed");
  map_clear();

  const std::string target = std::string(outdir) + "/varnel/map";
  if (mkdir_p(std::string(outdir) + "/varnel") != 0) return fail("cannot create the output directory");
  struct stat sb;
  if (lstat(target.c_str(), &sb) == 0) {
    // Swap the finished tree with the old one in one step, then drop the old one.
    // Where the file system cannot swap, the old tree steps aside first.
    if (renameat2(AT_FDCWD, tmpmap.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
      const std::string aside = tmp + "/old";
      if (rename(target.c_str(), aside.c_str()) != 0) {
        snprintf(err, sizeof(err), "cannot replace %s: %s", target.c_str(), strerror(errno));
        return fail(err);
      }
      if (rename(tmpmap.c_str(), target.c_str()) != 0) {
        snprintf(err, sizeof(err), "cannot move the map into %s: %s", target.c_str(), strerror(errno));
        rename(aside.c_str(), target.c_str());
        return fail(err);
      }
    }
  } else if (rename(tmpmap.c_str(), target.c_str()) != 0) {
    snprintf(err, sizeof(err), "cannot move the map into %s: %s", target.c_str(), strerror(errno));
    return fail(err);
  }
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  quiet.restore();
  if (!imp_quiet)
    fprintf(stderr,
            "%d ways (%d pieces, %d junctions), %d areas (%d pieces), %d POIs, %d places: %d blocks in %d files\n",
            st.ways, st.pieces, st.junctions, st.areas, st.area_pieces, st.pois, st.places, st.blocks, st.files);
  return 0;
}
