// Reading OpenStreetMap data with libosmium into the import's staging arrays (the
// one libosmium translation unit: it compiles slowly, keep everything else out).
// Only libosmium's public Reader is used; its thread pool decodes while the
// handler below takes one buffer after the other, in file order.
//
//   relations  multipolygons with area tags and their member ways, all inputs
//   data       nodes and ways: node locations, POIs and places from nodes, ways
//              and closed-way areas as node indices, copies of member ways
//   then       positions for the staged indices; multipolygons assembled by
//              libosmium's area assembler
//
// Ways are resolved against the node locations read before them. One input
// sorted by type (as extracts are) is read in one data pass; when a node turns
// up after a way, and always for several inputs, the data are read again in two
// passes, all nodes of all inputs and then all ways, so any order of any inputs
// gives the same map and a node shared by two inputs is one node.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <osmium/area/assembler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/memory/buffer.hpp>
#include <osmium/osm.hpp>
#include <osmium/thread/pool.hpp>
#include <osmium/version.hpp>

// The range doc/import.md names: 2.13 brought the reader that takes a thread pool.
#if LIBOSMIUM_VERSION_MAJOR != 2 || LIBOSMIUM_VERSION_MINOR < 13
#error "the import needs libosmium 2.13 or a later 2.x"
#endif

#include "core/log.h"
#include "map/import/coastline.h"
#include "map/import/import.h"
#include "map/import/restrictions.h"
#include "map/import/node_index.h"
#include "core/parallel.h"
#include "map/import/streets.h"
#include "map/import/tags.h"
#include "map/records.h"

uint64_t imp_max_nodes = uint64_t{1} << 31;
imp_index_type imp_index = IMP_INDEX_AUTO;
std::string imp_tmp_dir;
uint64_t imp_memory_mb = 0;

namespace {

const char* const index_names[] = {"auto", "memory", "sparse_file_array", "sparse_mmap_array", "dense_file_array",
                                   "dense_mmap_array"};

}  // namespace

bool imp_index_parse(const char* name, imp_index_type* out) {
  for (size_t i = 0; i < sizeof(index_names) / sizeof(index_names[0]); i++)
    if (!strcmp(name, index_names[i])) {
      *out = static_cast<imp_index_type>(i);
      return true;
    }
  return false;
}

const char* imp_index_name(imp_index_type t) { return index_names[t]; }

namespace {

// The address space limit (ulimit -v) in MB, 0 when there is none.
uint64_t address_limit_mb() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<uint64_t>(rl.rlim_cur) / (1024 * 1024);
}

}  // namespace

uint64_t imp_memory_budget_mb() {
  uint64_t mb = imp_memory_mb ? imp_memory_mb : imp_proc_mb("/proc/meminfo", "MemTotal") / 2;
  // Under ulimit -v the threads' stacks and the allocator's reserves count too:
  // some 250 MB that are not memory in use.
  if (const uint64_t as = address_limit_mb()) mb = std::min(mb, as * 2 / 5);
  return mb;
}

imp_index_type imp_index_choose(uint64_t input_bytes) {
  // A node takes some 9 bytes of PBF (Liechtenstein: 2.7 MB, 307000 nodes) and 12
  // of the memory index; 6 bytes a node errs on the large side, also for XML.
  const uint64_t index_mb = input_bytes / 6 * 12 / (1024 * 1024);
  uint64_t budget = imp_memory_budget_mb();
  const uint64_t avail = imp_proc_mb("/proc/meminfo", "MemAvailable");
  if (avail && avail < budget) budget = avail;
  // The staged ways and areas take about as much again as the index, and more.
  // Under ulimit -v a mapped file counts as much as memory, and a file index takes more of it.
  if (budget == 0 || index_mb * 4 <= budget || address_limit_mb()) return IMP_INDEX_MEMORY;
  // Ids of a continent or the planet are dense enough for an array by id; an
  // extract's are not (Liechtenstein's reach 9.9e9 for 307000 nodes).
  return input_bytes > (uint64_t{8} << 30) ? IMP_INDEX_DENSE_FILE : IMP_INDEX_SPARSE_FILE;
}

namespace {

constexpr int TEXT_MAX = 128;  // POI and place texts, terminator included

// The grid has no column for lon 180: it is lon -180 there.
float grid_lon(double lon) { return static_cast<float>(lon >= 180.0 ? lon - 360.0 : lon); }

const char* taglist_get(const void* obj, const char* key) {
  return static_cast<const osmium::TagList*>(obj)->get_value_by_key(key);
}

imp_tags tags_of(const osmium::TagList& tl) { return imp_tags{taglist_get, &tl}; }

// Keys any row of the tag tables asks for: objects with none of them are skipped
// before the tables are consulted (most tagged nodes are addresses, trees, ...).
const char* const node_keys[] = {"place", "amenity", "railway", "highway", "tourism", "shop", "leisure",
                                 "historic", "office", "craft", "addr:housenumber", "healthcare"};
const char* const way_keys[] = {"highway", "railway", "building", "landuse", "natural", "waterway", "leisure",
                                "tourism", "amenity", "man_made", "military", "shop", "historic", "office", "craft",
                                "addr:housenumber", "healthcare"};

template <size_t N>
bool has_any_key(const osmium::TagList& tl, const char* const (&keys)[N]) {
  for (const osmium::Tag& tag : tl) {
    const char* key = tag.key();
    for (const char* k : keys)
      if (key[0] == k[0] && !strcmp(key, k)) return true;
  }
  return false;
}

// How many threads can start now, up to want (thread stacks are address space:
// under a low ulimit -v only a few can).
int startable_threads(int want) {
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::vector<std::thread> t;
  try {
    while (static_cast<int>(t.size()) < want)
      t.emplace_back([&] {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return go; });
      });
  } catch (const std::system_error&) {
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
  }
  cv.notify_all();
  for (std::thread& th : t) th.join();
  return static_cast<int>(t.size());
}

// The decoding threads, as many as libosmium would take and can start: its own
// pool, when a thread fails to start, waits forever on its full queue.
osmium::thread::Pool& reader_pool() {
  static osmium::thread::Pool* pool = nullptr;  // never destroyed: its threads end with the process
  if (!pool) {
    const int want = osmium::thread::detail::get_pool_size(0, osmium::config::get_pool_threads(),
                                                             std::thread::hardware_concurrency());
    const int can = startable_threads(want);
    if (can == 0) throw std::runtime_error("cannot start a thread (too little memory)");
    pool = new osmium::thread::Pool(can);
  }
  return *pool;
}

// A limit of the reader was passed: the message says which.
struct input_too_large : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A node came after a way in the one-pass reading: read again in two passes.
struct nodes_after_ways {};

// Node locations, added during the node reading and looked up after it. Input
// sorted by id (as extracts are) is kept in fixed chunks that keep the id of
// their first entry and 32-bit steps from it (12 bytes a node; appending never
// copies what is stored); other input goes into one array sorted at finish().
// The index of a node grows with its id either way, and an id has one index
// however often it was read (the last location read wins).
// Where the last lookup of one reader of the store hit.
struct loc_hint {
  size_t chunk = SIZE_MAX, idx = 0;
};

class loc_store {
 public:
  static constexpr int SHIFT = 16;
  static constexpr size_t CHUNK = size_t{1} << SHIFT;
  static constexpr uint32_t NONE = UINT32_MAX;
  static constexpr uint64_t INDEX_RANGE = uint64_t{1} << 31;  // chunk and entry in 31 bits
  static constexpr size_t NEAR = 256;  // entries around the last hit searched first

  // The kind of index (IMP_INDEX_AUTO is not one): from now until clear().
  void use(imp_index_type t) {
    clear();
    const bool file = t == IMP_INDEX_SPARSE_FILE || t == IMP_INDEX_DENSE_FILE;
    if (t == IMP_INDEX_SPARSE_FILE || t == IMP_INDEX_SPARSE_MMAP)
      sparse_ = std::make_unique<sparse_node_index>(file, imp_tmp_dir);
    if (t == IMP_INDEX_DENSE_FILE || t == IMP_INDEX_DENSE_MMAP)
      dense_ = std::make_unique<dense_node_index>(file, imp_tmp_dir);
  }

  void add(int64_t id, osmium::Location l) {
    if (++count_ > imp_max_nodes)
      throw input_too_large{"more than " + std::to_string(imp_max_nodes) +
                            " nodes: the importer indexes at most that many, split the input"};
    if (sparse_) return sparse_->add(id, l);
    if (dense_) return dense_->add(id, l);
    if (!flat_.empty() || (count_ > 1 && id <= last_)) {
      if (flat_.empty()) to_flat();
      flat_.push_back({id, l.x(), l.y()});
      return;
    }
    last_ = id;
    // A new chunk when the current one is full or id is too far from its base.
    if (chunks_.empty() || chunks_.back().cnt == CHUNK ||
        static_cast<uint64_t>(id - chunks_.back().base) > UINT32_MAX) {
      if ((chunks_.size() + 1) << SHIFT > INDEX_RANGE)
        throw input_too_large{"node ids too sparse for the importer's node index: renumber the input"};
      chunks_.push_back({id, 0, std::unique_ptr<packed[]>(new packed[CHUNK])});
    }
    chunk& c = chunks_.back();
    c.e[c.cnt++] = {static_cast<uint32_t>(id - c.base), l.x(), l.y()};
  }

  // Ends the adding: the unsorted array is sorted once and repeats dropped.
  void finish() {
    if (sparse_) return sparse_->finish();
    if (dense_) return dense_->finish();
    // Later entries of the same id win (a later file updates an earlier one).
    std::stable_sort(flat_.begin(), flat_.end(), [](const loc_entry& a, const loc_entry& b) { return a.id < b.id; });
    size_t w = 0;
    for (size_t r = 0; r < flat_.size(); r++) {
      if (w > 0 && flat_[w - 1].id == flat_[r].id) flat_[w - 1] = flat_[r];
      else flat_[w++] = flat_[r];
    }
    flat_.resize(w);
  }

  // Index of node id, or NONE when its location is unknown. After finish(); any
  // number of threads, each with a hint of its own.
  uint32_t find(int64_t id, loc_hint& hint) const {
    if (sparse_) return sparse_->find(id);
    if (dense_) return dense_->find(id);
    if (!flat_.empty()) {
      auto it = std::lower_bound(flat_.begin(), flat_.end(), id, [](const loc_entry& e, int64_t v) { return e.id < v; });
      return it != flat_.end() && it->id == id ? static_cast<uint32_t>(it - flat_.begin()) : NONE;
    }
    // Nodes of a way were mostly created together: look near the last hit first,
    // in steps that double, before searching everything.
    if (hint.chunk < chunks_.size()) {
      const uint32_t i = find_near(id, hint);
      if (i != NONE) return i;
    }
    // The chunk whose first id is the last one not above id, then inside it.
    size_t lo = 0, hi = chunks_.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (chunks_[mid].base <= id) lo = mid + 1;
      else hi = mid;
    }
    if (lo == 0) return NONE;
    const chunk& c = chunks_[lo - 1];
    if (static_cast<uint64_t>(id - c.base) > UINT32_MAX) return NONE;
    const uint32_t off = static_cast<uint32_t>(id - c.base);
    const packed* e = c.e.get();
    size_t a = 0, b = c.cnt;
    while (a < b) {
      size_t m = (a + b) / 2;
      if (e[m].off < off) a = m + 1;
      else b = m;
    }
    if (a < c.cnt && e[a].off == off) {
      hint.chunk = lo - 1;
      hint.idx = a;
      return static_cast<uint32_t>(((lo - 1) << SHIFT) | a);
    }
    return NONE;
  }

  osmium::Location at(uint32_t i) const {
    if (sparse_) return sparse_->at(i);
    if (dense_) return dense_->at(i);
    if (!flat_.empty()) return osmium::Location{flat_[i].x, flat_[i].y};
    const packed& p = chunks_[i >> SHIFT].e[i & (CHUNK - 1)];
    return osmium::Location{p.x, p.y};
  }

  void clear() {
    sparse_.reset();
    dense_.reset();
    chunks_.clear();
    chunks_.shrink_to_fit();
    flat_.clear();
    flat_.shrink_to_fit();
    count_ = 0;
  }

 private:
  struct loc_entry {
    int64_t id;
    int32_t x, y;
  };
  struct packed {
    uint32_t off;
    int32_t x, y;
  };
  struct chunk {
    int64_t base;
    size_t cnt;
    std::unique_ptr<packed[]> e;
  };

  // Index of id within NEAR entries of the last hit, else NONE.
  uint32_t find_near(int64_t id, loc_hint& hint) const {
    const chunk& c = chunks_[hint.chunk];
    const int64_t rel = id - c.base;
    if (rel < 0 || rel > UINT32_MAX) return NONE;
    const uint32_t off = static_cast<uint32_t>(rel);
    const packed* e = c.e.get();
    const size_t h = hint.idx;
    size_t lo = h, hi = h + 1;  // off, if near, lies in [lo, hi)
    if (e[h].off < off) {
      for (size_t step = 1;; step *= 2) {
        lo = hi;
        hi = std::min(h + step + 1, c.cnt);
        if (e[hi - 1].off >= off) break;
        if (hi == c.cnt || step >= NEAR) return NONE;
      }
    } else {
      for (size_t step = 1;; step *= 2) {
        hi = lo + 1;
        lo = h >= step ? h - step : 0;
        if (e[lo].off <= off) break;
        if (lo == 0 || step >= NEAR) return NONE;
      }
    }
    const packed* at = std::lower_bound(e + lo, e + hi, off, [](const packed& p, uint32_t v) { return p.off < v; });
    if (at == e + hi || at->off != off) return NONE;
    hint.idx = static_cast<size_t>(at - e);
    return static_cast<uint32_t>((hint.chunk << SHIFT) | hint.idx);
  }

  void to_flat() {
    size_t n = 0;
    for (const chunk& c : chunks_) n += c.cnt;
    flat_.reserve(n + CHUNK);
    for (const chunk& c : chunks_)
      for (size_t i = 0; i < c.cnt; i++) flat_.push_back({c.base + c.e[i].off, c.e[i].x, c.e[i].y});
    chunks_.clear();
  }

  std::vector<chunk> chunks_;
  std::vector<loc_entry> flat_;
  std::unique_ptr<sparse_node_index> sparse_;
  std::unique_ptr<dense_node_index> dense_;
  uint64_t count_ = 0;  // nodes added, repeats included
  int64_t last_ = 0;
};

// What the ways of one buffer stage: read on any thread, then merged into the
// staging in buffer order (merge_batch), so the result is that of one thread.
struct way_batch {
  imp_data d;                             // ways, way_nodes, areas, rings, pois, texts, counts
  std::vector<uint32_t> ring_nodes;       // loc_store indices of closed-way rings
  osmium::memory::Buffer member_buf{1024 * 16, osmium::memory::Buffer::auto_grow::yes};
  std::vector<std::pair<int64_t, size_t>> member_off;  // way id -> offset in member_buf
  std::vector<uint32_t> scratch_ids;
  loc_hint hint;
  uint64_t objects = 0;
  size_t file = 0;
  bool node_after_way = false;  // a node with a location behind a way of the same buffer
};

struct reader_state {
  explicit reader_state(imp_data& data) : d(data) {}
  imp_data& d;
  loc_store locs;
  std::vector<int64_t> member_ids;        // member ways of wanted multipolygons, sorted
  osmium::memory::Buffer rel_buf{1024 * 64, osmium::memory::Buffer::auto_grow::yes};
  osmium::memory::Buffer member_buf{1024 * 64, osmium::memory::Buffer::auto_grow::yes};
  std::vector<std::pair<int64_t, size_t>> member_off;  // way id -> offset in member_buf
  std::vector<uint32_t> ring_nodes;       // loc_store indices of closed-way rings
  std::vector<uint64_t> file_objects;     // objects read from each input
  imp_index_type index = IMP_INDEX_MEMORY;  // where the node locations go
  size_t file = 0;                        // the input being read
  std::vector<imp_turn> turns;            // turn restrictions, their via nodes not yet placed
};

uint32_t text_cut(imp_data& d, const char* s) {
  char buf[TEXT_MAX];
  imp_utf8_copy(buf, s, TEXT_MAX);
  return d.add_text(buf);
}

const char* first_of(const imp_tags& t, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (const char* v = t(k)) return v;
  return nullptr;
}

void stage_place(imp_data& d, const imp_tags& t, uint64_t id, float lon, float lat) {
  const int type = imp_place_type(t);
  if (type < 0) return;
  imp_place p{};
  p.id = id;
  p.lon = lon;
  p.lat = lat;
  p.type = static_cast<uint8_t>(type);
  p.population = imp_population(t("population"));
  p.country = text_cut(d, first_of(t, {"addr:country", "is_in:country", "is_in:country_code"}));
  p.state = text_cut(d, first_of(t, {"addr:state", "is_in:state"}));
  p.district = text_cut(d, first_of(t, {"addr:district", "is_in:county", "is_in:district"}));
  p.name = text_cut(d, t("name"));
  p.postalcode = text_cut(d, first_of(t, {"postal_code", "addr:postcode"}));
  d.places.push_back(p);
}

void stage_poi(imp_data& d, const imp_tags& t, int type, const char* additional, uint64_t id, float lon,
               float lat) {
  imp_poi p{};
  p.id = id;
  p.lon = lon;
  p.lat = lat;
  p.type = static_cast<uint8_t>(type);
  p.name = text_cut(d, t("name"));
  p.additional = text_cut(d, additional);
  d.pois.push_back(p);
}

// The place and POI a node with a location may be (its location is stored apart).
void stage_node_tags(imp_data& d, const osmium::Node& n) {
  if (n.tags().empty() || !has_any_key(n.tags(), node_keys)) return;
  const imp_tags t = tags_of(n.tags());
  const float lon = grid_lon(n.location().lon());
  const float lat = static_cast<float>(n.location().lat());
  const uint64_t id = static_cast<uint64_t>(n.id());
  if (t("name") && t("place")) stage_place(d, t, id, lon, lat);
  const char* additional = nullptr;
  const int type = imp_poi_type(t, &additional);
  if (type >= 0) stage_poi(d, t, type, additional, id, lon, lat);
  imp_stage_find(d, t, id, lon, lat);
}

// What a way is imported as; -1 for each thing it is not.
struct way_kinds {
  int way = -1, area = -1, poi = -1;
  const char* additional = nullptr;
  bool member = false;
  bool coast = false;
  bool find = false;  // an address or POI for the place index
  bool any() const { return way >= 0 || area >= 0 || poi >= 0 || member || coast || find; }
};

way_kinds kinds_of(const reader_state& s, const osmium::Way& w) {
  way_kinds k;
  const auto& nodes = w.nodes();
  k.member = std::binary_search(s.member_ids.begin(), s.member_ids.end(), w.id());
  if (w.tags().empty() || !has_any_key(w.tags(), way_keys)) return k;
  const imp_tags t = tags_of(w.tags());
  k.way = imp_way_type(t);
  k.coast = imp_is_coastline(t);
  if (nodes.size() >= 4 && nodes.front().ref() == nodes.back().ref()) {
    k.area = imp_area_type(t);
    k.poi = imp_poi_type(t, &k.additional);  // a fuel station or shop drawn as its outline
    k.find = imp_find_wanted(t);
  }
  return k;
}

void stage_way_line(way_batch& s, const osmium::Way& w, int type) {
  s.d.road_ways++;
  if (s.scratch_ids.size() < 2) return;
  const imp_tags t = tags_of(w.tags());
  bool reverse = false;
  imp_way iw{};
  iw.id = static_cast<uint64_t>(w.id());
  iw.type = static_cast<uint8_t>(type);
  iw.flags = imp_way_flags(t, type, &reverse);
  char buf[MAP_W_NAMELEN];
  imp_utf8_copy(buf, t("name"), MAP_W_NAMELEN);
  iw.name = s.d.add_text(buf);
  imp_ref_copy(buf, t("ref"), MAP_W_NAMELEN);
  iw.ref = s.d.add_text(buf);
  // Reversed in place: an area of the same way follows the way's direction.
  if (reverse) std::reverse(s.scratch_ids.begin(), s.scratch_ids.end());
  iw.first = static_cast<uint32_t>(s.d.way_nodes.size());
  iw.cnt = static_cast<uint32_t>(s.scratch_ids.size());
  s.d.way_nodes.insert(s.d.way_nodes.end(), s.scratch_ids.begin(), s.scratch_ids.end());
  s.d.ways.push_back(iw);
}

void stage_way_area(way_batch& s, const osmium::Way& w, int type) {
  if (s.scratch_ids.size() < 3) return;
  imp_area a{};
  a.id = static_cast<uint64_t>(w.id()) * 2;
  a.type = static_cast<uint8_t>(type);
  a.ring_first = static_cast<uint32_t>(s.d.rings.size());
  a.ring_cnt = 1;
  s.d.rings.push_back({static_cast<uint32_t>(s.ring_nodes.size()), static_cast<uint32_t>(s.scratch_ids.size())});
  s.ring_nodes.insert(s.ring_nodes.end(), s.scratch_ids.begin(), s.scratch_ids.end());
  s.d.areas.push_back(a);
}

// The mean of a closed way's corners (the closing node counted once); false with
// fewer than 3.
bool way_centre(const way_batch& s, const loc_store& locs, float* lon_out, float* lat_out) {
  if (s.scratch_ids.size() < 3) return false;
  double lon = 0, lat = 0;
  const size_t cnt = s.scratch_ids.size() - (s.scratch_ids.front() == s.scratch_ids.back() ? 1 : 0);
  const double lon0 = locs.at(s.scratch_ids[0]).lon();
  for (size_t i = 0; i < cnt; i++) {
    const osmium::Location l = locs.at(s.scratch_ids[i]);
    double x = l.lon();
    if (x - lon0 > 180) x -= 360;  // corners on both sides of the 180th meridian
    if (lon0 - x > 180) x += 360;
    lon += x;
    lat += l.lat();
  }
  lon /= static_cast<double>(cnt);
  if (lon < -180) lon += 360;
  *lon_out = grid_lon(lon);
  *lat_out = static_cast<float>(lat / static_cast<double>(cnt));
  return true;
}

// A POI drawn as a closed way, at the mean of its corners.
void stage_way_poi(way_batch& s, const loc_store& locs, const osmium::Way& w, int type, const char* additional) {
  float lon, lat;
  if (way_centre(s, locs, &lon, &lat))
    stage_poi(s.d, tags_of(w.tags()), type, additional, IMP_WAY_POI | static_cast<uint64_t>(w.id()), lon, lat);
}

// A coastline way: its points staged like a ring, for the sea.
void stage_coast(way_batch& s, const osmium::Way& w) {
  if (s.scratch_ids.size() < 2) return;
  s.d.coasts.push_back({static_cast<uint64_t>(w.id()), static_cast<uint32_t>(s.d.rings.size())});
  s.d.rings.push_back({static_cast<uint32_t>(s.ring_nodes.size()), static_cast<uint32_t>(s.scratch_ids.size())});
  s.ring_nodes.insert(s.ring_nodes.end(), s.scratch_ids.begin(), s.scratch_ids.end());
}

// A member way of a wanted multipolygon is kept whole, with its locations, for the assembler.
void stage_member(way_batch& b, const loc_store& locs, osmium::Way& w) {
  for (osmium::NodeRef& nr : w.nodes()) {
    const uint32_t li = locs.find(nr.ref(), b.hint);
    if (li != loc_store::NONE) nr.set_location(locs.at(li));
  }
  b.member_off.emplace_back(w.id(), b.member_buf.committed());
  b.member_buf.add_item(w);
  b.member_buf.commit();
}

void stage_way(way_batch& b, const reader_state& s, osmium::Way& w) {
  b.objects++;
  const way_kinds k = kinds_of(s, w);
  if (!k.any()) return;
  b.scratch_ids.clear();
  if (k.way >= 0 || k.area >= 0 || k.poi >= 0 || k.coast || k.find) {
    for (const osmium::NodeRef& nr : w.nodes()) {
      b.d.node_refs++;
      const uint32_t li = s.locs.find(nr.ref(), b.hint);
      if (li == loc_store::NONE) b.d.missing_nodes++;
      else b.scratch_ids.push_back(li);
    }
  }
  if (k.member) stage_member(b, s.locs, w);
  if (k.way >= 0) stage_way_line(b, w, k.way);
  if (k.area >= 0) stage_way_area(b, w, k.area);
  if (k.poi >= 0) stage_way_poi(b, s.locs, w, k.poi, k.additional);
  if (k.coast) stage_coast(b, w);
  float lon, lat;
  if (k.find && way_centre(b, s.locs, &lon, &lat))
    imp_stage_find(b.d, tags_of(w.tags()), IMP_WAY_POI | static_cast<uint64_t>(w.id()), lon, lat);
}

// A buffer that starts with a way: its ways, and whether a node with a location follows one.
void stage_ways(way_batch& b, const reader_state& s, osmium::memory::Buffer& buf) {
  for (osmium::OSMEntity& e : buf) {
    if (e.type() == osmium::item_type::way) {
      stage_way(b, s, static_cast<osmium::Way&>(e));
    } else if (e.type() == osmium::item_type::node) {
      b.objects++;
      b.node_after_way |= static_cast<const osmium::Node&>(e).location().valid();
    }
  }
}

// The places and POIs of a buffer's nodes with a location, up to its first way.
void stage_nodes(imp_data& d, const osmium::memory::Buffer& buf) {
  for (const osmium::OSMEntity& e : buf) {
    if (e.type() == osmium::item_type::way) return;
    if (e.type() != osmium::item_type::node) continue;
    const osmium::Node& n = static_cast<const osmium::Node&>(e);
    if (n.location().valid()) stage_node_tags(d, n);
  }
}

// Appends a batch to the staging; its text offsets and indices move with it.
void merge_batch(reader_state& s, way_batch& b) {
  imp_data& d = s.d;
  const uint32_t text = static_cast<uint32_t>(d.text.size()) - 1;  // the batch's offset 0 is "" in both
  auto moved = [&](uint32_t off) { return off ? off + text : 0; };
  d.text.append(b.d.text, 1, std::string::npos);
  const uint32_t nodes = static_cast<uint32_t>(d.way_nodes.size());
  for (imp_way& w : b.d.ways) {
    w.first += nodes;
    w.name = moved(w.name);
    w.ref = moved(w.ref);
  }
  d.ways.insert(d.ways.end(), b.d.ways.begin(), b.d.ways.end());
  d.way_nodes.insert(d.way_nodes.end(), b.d.way_nodes.begin(), b.d.way_nodes.end());
  const uint32_t rings = static_cast<uint32_t>(d.rings.size()), ring_nodes = static_cast<uint32_t>(s.ring_nodes.size());
  for (imp_ringref& r : b.d.rings) r.first += ring_nodes;
  for (imp_area& a : b.d.areas) a.ring_first += rings;
  d.rings.insert(d.rings.end(), b.d.rings.begin(), b.d.rings.end());
  d.areas.insert(d.areas.end(), b.d.areas.begin(), b.d.areas.end());
  s.ring_nodes.insert(s.ring_nodes.end(), b.ring_nodes.begin(), b.ring_nodes.end());
  for (imp_coast& c : b.d.coasts) c.ring += rings;
  d.coasts.insert(d.coasts.end(), b.d.coasts.begin(), b.d.coasts.end());
  for (imp_poi& p : b.d.pois) {
    p.name = moved(p.name);
    p.additional = moved(p.additional);
  }
  d.pois.insert(d.pois.end(), b.d.pois.begin(), b.d.pois.end());
  for (imp_find& f : b.d.finds) {
    f.name = moved(f.name);
    f.street = moved(f.street);
  }
  d.finds.insert(d.finds.end(), b.d.finds.begin(), b.d.finds.end());
  for (imp_place& p : b.d.places)
    for (uint32_t* t : {&p.country, &p.state, &p.district, &p.name, &p.postalcode}) *t = moved(*t);
  d.places.insert(d.places.end(), b.d.places.begin(), b.d.places.end());
  const size_t members = s.member_buf.committed();
  for (auto& [id, off] : b.member_off) s.member_off.emplace_back(id, off + members);
  if (b.member_buf.committed()) {
    s.member_buf.add_buffer(b.member_buf);
    s.member_buf.commit();
  }
  d.node_refs += b.d.node_refs;
  d.missing_nodes += b.d.missing_nodes;
  d.road_ways += b.d.road_ways;
  s.file_objects[b.file] += b.objects;
}

// The ways of the data passes, one buffer a task on libosmium's pool, merged back
// in buffer order; at most a window of tasks is in flight. No task outlives it.
class way_pipeline {
 public:
  // take_nodes: a node after a way ends the pass.
  way_pipeline(reader_state& s, bool take_nodes)
      : s_(s), take_nodes_(take_nodes), window_(std::min<size_t>(8, 2 * static_cast<size_t>(reader_pool().num_threads()))) {}
  ~way_pipeline() {
    for (auto& f : inflight_)
      if (f.valid()) f.wait();
  }
  way_pipeline(const way_pipeline&) = delete;
  way_pipeline& operator=(const way_pipeline&) = delete;

  void submit(osmium::memory::Buffer&& buf) {
    while (inflight_.size() >= window_) merge_front();
    const reader_state& s = s_;
    inflight_.push_back(reader_pool().submit(
        [&s, file = s_.file, b = std::move(buf)]() mutable {
          way_batch w;
          w.file = file;
          stage_ways(w, s, b);
          return w;
        }));
  }
  void drain() {
    while (!inflight_.empty()) merge_front();
  }

 private:
  void merge_front() {
    way_batch b = inflight_.front().get();
    inflight_.pop_front();
    if (b.node_after_way && take_nodes_) throw nodes_after_ways{};
    merge_batch(s_, b);
  }

  reader_state& s_;
  bool take_nodes_;
  size_t window_;
  std::deque<std::future<way_batch>> inflight_;
};

// The places and POIs of the nodes are staged on a thread of its own, one buffer
// after the other as the reader's thread hands them on once it has stored their
// locations; a few buffers wait at most. Merged when the pass ends.
class node_tagger {
 public:
  node_tagger() : thread_([this] { run(); }) {}
  ~node_tagger() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  node_tagger(const node_tagger&) = delete;
  node_tagger& operator=(const node_tagger&) = delete;

  void add(osmium::memory::Buffer&& buf) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return queue_.size() < QUEUE; });
    queue_.push_back(std::move(buf));
    cv_.notify_all();
  }
  // Everything staged, once the buffers handed on are done.
  way_batch& staged() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
    return batch_;
  }

 private:
  static constexpr size_t QUEUE = 8;

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      osmium::memory::Buffer buf = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      const bool stopping = done_;  // after a failed pass: nothing more is wanted
      lock.unlock();
      if (!stopping) stage_nodes(batch_.d, buf);
      buf = osmium::memory::Buffer{};
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<osmium::memory::Buffer> queue_;
  bool busy_ = false, done_ = false;
  way_batch batch_;
  std::thread thread_;
};

// Nodes and ways of the data passes. In one pass (take_nodes and take_ways) the
// node store is finished at the first way, and a node after that ends the pass.
// A buffer that starts with a way goes to the pipeline; one that starts with a
// node is taken here (locations, and ways behind them), then by the tagger.
class data_handler {
 public:
  data_handler(reader_state& s, bool take_nodes, bool take_ways)
      : s_(s), ways_(s, take_nodes), take_nodes_(take_nodes), take_ways_(take_ways) {}

  void take(osmium::memory::Buffer& buf) {
    if (buf.begin() == buf.end()) return;
    if (buf.begin()->type() != osmium::item_type::node) {
      if (!take_ways_) return;
      start_ways();
      ways_.submit(std::move(buf));
      return;
    }
    ways_.drain();
    way_batch inline_ways;
    inline_ways.file = s_.file;
    for (osmium::OSMEntity& e : buf) {
      if (e.type() == osmium::item_type::node) {
        node(static_cast<const osmium::Node&>(e));
      } else if (e.type() == osmium::item_type::way && take_ways_) {
        start_ways();
        stage_way(inline_ways, s_, static_cast<osmium::Way&>(e));
      }
    }
    merge_batch(s_, inline_ways);
    if (take_nodes_) tags_.add(std::move(buf));
  }
  void finish() {
    ways_.drain();
    merge_batch(s_, tags_.staged());
  }

 private:
  void node(const osmium::Node& n) {
    s_.file_objects[s_.file]++;
    if (!take_nodes_ || !n.location().valid()) return;
    if (ways_started_) throw nodes_after_ways{};
    s_.locs.add(n.id(), n.location());
  }
  void start_ways() {
    if (take_nodes_ && !ways_started_) s_.locs.finish();
    ways_started_ = true;
  }

  reader_state& s_;
  way_pipeline ways_;
  node_tagger tags_;
  bool take_nodes_, take_ways_;
  bool ways_started_ = false;
};

bool wanted_multipolygon(const osmium::Relation& r) {
  const char* type = r.tags().get_value_by_key("type");
  if (!type || strcmp(type, "multipolygon") != 0) return false;
  return imp_area_type(tags_of(r.tags())) >= 0;
}

// Areas assembled from a run of multipolygons: rings index pts, areas rings, here.
struct assembled {
  std::vector<imp_area> areas;
  std::vector<imp_ringref> rings;
  std::vector<map_pos> pts;
  int skipped = 0;
};

constexpr size_t RELATIONS_PER_CHUNK = 256;

void ring_points(assembled& out, const osmium::NodeRefList& ring) {
  uint32_t first = static_cast<uint32_t>(out.pts.size());
  for (const osmium::NodeRef& nr : ring)
    if (nr.location().valid())
      out.pts.push_back({grid_lon(nr.location().lon()), static_cast<float>(nr.location().lat())});
  uint32_t cnt = static_cast<uint32_t>(out.pts.size()) - first;
  if (cnt >= 3) out.rings.push_back({first, cnt});
  else out.pts.resize(first);
}

// The member ways of rel, in member order; false when one is not in the input.
bool member_ways(const reader_state& s, const osmium::Relation& rel, std::vector<const osmium::Way*>& ways) {
  ways.clear();
  for (const osmium::RelationMember& m : rel.members()) {
    if (m.type() != osmium::item_type::way) continue;
    auto it = std::lower_bound(s.member_off.begin(), s.member_off.end(), std::make_pair(m.ref(), size_t{0}));
    if (it == s.member_off.end() || it->first != m.ref()) return false;
    ways.push_back(&s.member_buf.get<osmium::Way>(it->second));
  }
  return !ways.empty();
}

void assemble(const osmium::Relation& rel, const std::vector<const osmium::Way*>& ways, assembled& out) {
  osmium::area::AssemblerConfig cfg;
  cfg.ignore_invalid_locations = true;
  cfg.create_empty_areas = false;
  osmium::memory::Buffer buf{4096, osmium::memory::Buffer::auto_grow::yes};
  try {
    osmium::area::Assembler assembler{cfg};
    assembler(rel, ways, buf);
  } catch (const osmium::invalid_location&) {
    return;
  }
  const int type = imp_area_type(tags_of(rel.tags()));
  for (const osmium::Area& area : buf.select<osmium::Area>()) {
    imp_area a{};
    a.id = static_cast<uint64_t>(rel.id()) * 2 + 1;
    a.type = static_cast<uint8_t>(type);
    a.ring_first = static_cast<uint32_t>(out.rings.size());
    for (const osmium::OuterRing& outer : area.outer_rings()) {
      ring_points(out, outer);
      for (const osmium::InnerRing& inner : area.inner_rings(outer)) ring_points(out, inner);
    }
    a.ring_cnt = static_cast<uint32_t>(out.rings.size()) - a.ring_first;
    if (a.ring_cnt) out.areas.push_back(a);
  }
}

// The multipolygons, assembled on several threads and staged in relation id order.
void assemble_multipolygons(reader_state& s) {
  std::sort(s.member_off.begin(), s.member_off.end());
  // A relation that several inputs bring is assembled once.
  std::vector<std::pair<int64_t, size_t>> rels;
  for (auto it = s.rel_buf.begin<osmium::Relation>(); it != s.rel_buf.end<osmium::Relation>(); ++it)
    rels.emplace_back(it->id(), static_cast<size_t>(reinterpret_cast<const unsigned char*>(&*it) - s.rel_buf.data()));
  std::stable_sort(rels.begin(), rels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  rels.erase(std::unique(rels.begin(), rels.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             rels.end());
  int skipped = 0;
  imp_data& d = s.d;
  par_ordered<assembled>(
      (rels.size() + RELATIONS_PER_CHUNK - 1) / RELATIONS_PER_CHUNK,
      [&](size_t i, assembled& out) {
        std::vector<const osmium::Way*> ways;
        for (size_t r = i * RELATIONS_PER_CHUNK; r < std::min(rels.size(), (i + 1) * RELATIONS_PER_CHUNK); r++) {
          const osmium::Relation& rel = s.rel_buf.get<osmium::Relation>(rels[r].second);
          if (member_ways(s, rel, ways)) assemble(rel, ways, out);
          else out.skipped++;  // members outside the extract: the rings cannot close
        }
      },
      [&](size_t i, assembled& out) {
        const uint32_t pts = static_cast<uint32_t>(d.ring_pts.size()), rings = static_cast<uint32_t>(d.rings.size());
        for (imp_ringref& r : out.rings) r.first += pts;
        for (imp_area& a : out.areas) a.ring_first += rings;
        d.ring_pts.insert(d.ring_pts.end(), out.pts.begin(), out.pts.end());
        d.rings.insert(d.rings.end(), out.rings.begin(), out.rings.end());
        d.areas.insert(d.areas.end(), out.areas.begin(), out.areas.end());
        skipped += out.skipped;
        imp_progress("multipolygons", (i + 1) * RELATIONS_PER_CHUNK, rels.size());
      });
  imp_progress_end("multipolygons");
  if (skipped) imp_warn("import: %d multipolygons skipped (members missing from the input)", skipped);
}

// Every input must be a non-empty regular file: the data are read more than once.
bool check_inputs(const char* const* inputs, int n, char* err, int errlen) {
  for (int i = 0; i < n; i++) {
    struct stat st;
    if (stat(inputs[i], &st) != 0) {
      snprintf(err, static_cast<size_t>(errlen), "cannot open %s: %s", inputs[i], strerror(errno));
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      snprintf(err, static_cast<size_t>(errlen),
               "%s is not a file: the importer reads its input more than once (save it first, "
               "for example with osmium sort -o FILE.osm.pbf)", inputs[i]);
      return false;
    }
    if (st.st_size == 0) {
      snprintf(err, static_cast<size_t>(errlen), "%s is empty", inputs[i]);
      return false;
    }
  }
  return true;
}

// The extract's bounds grow by those an input's header names (for the sea).
void add_bounds(imp_bounds& b, const osmium::Box& box) {
  if (!box.valid()) return;
  const double w = box.bottom_left().lon(), s = box.bottom_left().lat();
  const double e = box.top_right().lon(), n = box.top_right().lat();
  if (!b.valid) {
    b = {w, s, e, n, true};
    return;
  }
  b = {std::min(b.west, w), std::min(b.south, s), std::max(b.east, e), std::max(b.north, n), true};
}

// libosmium 2.19's PBF parser closes the input's descriptor only when it read to
// the end: a damaged block (a zlib data error) leaves it open, one per failed
// read, until a long run (the fuzzer, a server importing many extracts) has no
// descriptor left. Once the reader is gone, this closes any descriptor opened
// meanwhile on the input's file.
struct input_fd_guard {
  struct stat in {};
  bool known = false;
  std::vector<bool> open_before;
  explicit input_fd_guard(const char* fn) : known(stat(fn, &in) == 0), open_before(fd_limit()) {
    for (size_t fd = 0; fd < open_before.size(); fd++) open_before[fd] = fcntl(static_cast<int>(fd), F_GETFD) != -1;
  }
  ~input_fd_guard() {
    if (!known) return;
    for (size_t fd = 3; fd < open_before.size(); fd++) {
      struct stat st;
      if (!open_before[fd] && fstat(static_cast<int>(fd), &st) == 0 && st.st_dev == in.st_dev && st.st_ino == in.st_ino)
        close(static_cast<int>(fd));
    }
  }
  static size_t fd_limit() {
    rlimit r{};
    return getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 65536 ? static_cast<size_t>(r.rlim_cur) : 65536;
  }
};

// Reads the given kinds of objects from every input through libosmium's
// threaded reader and hands each buffer to take.
template <typename F>
void read_pass(reader_state& s, const char* const* inputs, int n, osmium::osm_entity_bits::type types,
               const char* phase, F&& take) {
  // Fewer decoded buffers waiting than libosmium's default of 20 and 20 (its
  // documented settings; a value in the environment wins): the data in flight
  // count towards the peak memory, and more do not make the import faster.
  setenv("OSMIUM_MAX_INPUT_QUEUE_SIZE", "8", 0);
  setenv("OSMIUM_MAX_OSMDATA_QUEUE_SIZE", "8", 0);
  uint64_t total = 0, base = 0;  // bytes of all inputs, of those read
  for (int i = 0; i < n; i++) {
    struct stat st;
    if (stat(inputs[i], &st) == 0) total += static_cast<uint64_t>(st.st_size);
  }
  imp_progress_in(phase, 0, total, "MB", 1 << 20);  // the phase's time starts here
  for (int i = 0; i < n; i++) {
    s.file = static_cast<size_t>(i);
    input_fd_guard guard{inputs[i]};  // declared first: it acts after the reader is gone
    osmium::io::Reader reader{inputs[i], types, reader_pool(), osmium::io::read_meta::no};
    add_bounds(s.d.bounds, reader.header().box());
    while (osmium::memory::Buffer buf = reader.read()) {
      take(buf);
      imp_progress_in(phase, base + reader.offset(), total, "MB", 1 << 20);
    }
    base += reader.file_size();
    reader.close();
  }
  imp_progress_end(phase);
}

// A turn restriction that binds a car, kept for the side files.
void take_turn(reader_state& s, const osmium::Relation& r) {
  const char* type = r.tags()["type"];
  if (!type || strcmp(type, "restriction") != 0) return;
  std::vector<imp_member> members;
  for (const osmium::RelationMember& m : r.members())
    members.push_back({m.type() == osmium::item_type::way ? 'w' : m.type() == osmium::item_type::node ? 'n' : 'r',
                       m.ref(), m.role()});
  imp_turn t{};
  if (imp_turn_of(tags_of(r.tags()), members, &t)) s.turns.push_back(t);
}

// The turn restrictions at their via node's place; one of those several inputs bring.
void place_turns(reader_state& s) {
  imp_data& d = s.d;
  loc_hint hint;
  for (imp_turn& t : s.turns) {
    const uint32_t li = s.locs.find(t.via_node, hint);
    if (li == loc_store::NONE) continue;
    const osmium::Location l = s.locs.at(li);
    t.via = map_pos{grid_lon(l.lon()), static_cast<float>(l.lat())};
    d.turns.push_back(t);
  }
  auto key = [](const imp_turn& t) { return std::tie(t.via_node, t.from, t.to, t.only); };
  std::sort(d.turns.begin(), d.turns.end(), [&](const imp_turn& a, const imp_turn& b) { return key(a) < key(b); });
  d.turns.erase(std::unique(d.turns.begin(), d.turns.end(),
                            [&](const imp_turn& a, const imp_turn& b) { return key(a) == key(b); }),
                d.turns.end());
}

void read_relations(reader_state& s, const char* const* inputs, int n) {
  read_pass(s, inputs, n, osmium::osm_entity_bits::relation, "reading relations", [&](osmium::memory::Buffer& buf) {
    for (const osmium::Relation& r : buf.select<osmium::Relation>()) {
      s.file_objects[s.file]++;
      take_turn(s, r);
      if (!wanted_multipolygon(r)) continue;
      s.rel_buf.add_item(r);
      s.rel_buf.commit();
      for (const osmium::RelationMember& m : r.members())
        if (m.type() == osmium::item_type::way) s.member_ids.push_back(m.ref());
    }
  });
  std::sort(s.member_ids.begin(), s.member_ids.end());
  s.member_ids.erase(std::unique(s.member_ids.begin(), s.member_ids.end()), s.member_ids.end());
}

// Nodes and ways; false when one pass met a node after a way (nothing is kept then).
bool read_data(reader_state& s, const char* const* inputs, int n, bool one_pass) {
  const auto nodes = osmium::osm_entity_bits::node, ways = osmium::osm_entity_bits::way;
  s.locs.use(s.index);
  auto taker = [](data_handler& h) { return [&h](osmium::memory::Buffer& buf) { h.take(buf); }; };
  if (one_pass) {
    try {
      data_handler h{s, true, true};
      read_pass(s, inputs, n, nodes | ways, "reading data", taker(h));
      h.finish();
    } catch (const nodes_after_ways&) {
      imp_progress_end("reading data");
      return false;
    }
    s.locs.finish();  // no way at all
    return true;
  }
  {
    data_handler hn{s, true, false};
    read_pass(s, inputs, n, nodes, "reading nodes", taker(hn));
    hn.finish();
  }
  s.locs.finish();
  data_handler hw{s, false, true};
  read_pass(s, inputs, n, ways, "reading ways", taker(hw));
  hw.finish();
  return true;
}

// Positions for the staged indices, while the node store still exists.
void resolve_positions(reader_state& s) {
  imp_data& d = s.d;
  auto pos_of = [&](uint32_t li) {
    const osmium::Location l = s.locs.at(li);
    return map_pos{grid_lon(l.lon()), static_cast<float>(l.lat())};
  };
  // Each point on its own: ranges of them on several threads.
  auto resolve = [&](const std::vector<uint32_t>& nodes, std::vector<map_pos>& pts) {
    constexpr size_t RANGE = size_t{1} << 18;
    pts.resize(nodes.size());
    par_ordered<char>(
        (nodes.size() + RANGE - 1) / RANGE,
        [&](size_t c, char&) {
          for (size_t i = c * RANGE; i < std::min(nodes.size(), (c + 1) * RANGE); i++) pts[i] = pos_of(nodes[i]);
        },
        [](size_t, char&) {});
  };
  // Rings first: their indices go before the way points come, which lowers the peak.
  resolve(s.ring_nodes, d.ring_pts);
  s.ring_nodes.clear();
  s.ring_nodes.shrink_to_fit();
  resolve(d.way_nodes, d.way_pts);
  place_turns(s);
  s.locs.clear();
}

// Everything read again from the start, or the first input that held nothing; 0 when all is well.
int read_everything(reader_state& s, const char* const* inputs, int n, char* err, int errlen) {
  s.file_objects.assign(static_cast<size_t>(n), 0);
  read_relations(s, inputs, n);
  malloc_trim(0);
  if (!read_data(s, inputs, n, n == 1)) {
    imp_warn("import: nodes after ways in %s, reading nodes and ways apart", inputs[0]);
    s.d = imp_data{};
    s.locs.clear();
    s.member_buf.clear();
    s.member_off.clear();
    s.ring_nodes.clear();
    read_data(s, inputs, n, false);
  }
  for (int i = 0; i < n; i++)
    if (!s.file_objects[static_cast<size_t>(i)]) {
      snprintf(err, static_cast<size_t>(errlen), "%s holds no OpenStreetMap data", inputs[i]);
      return -1;
    }
  return 0;
}

}  // namespace

int imp_read_osm(const char* const* inputs, int n, imp_data& d, char* err, int errlen) {
  if (!check_inputs(inputs, n, err, errlen)) return -1;
  reader_state s(d);
  s.index = imp_index;
  if (s.index == IMP_INDEX_AUTO) {
    uint64_t bytes = 0;
    struct stat st;
    for (int i = 0; i < n; i++)
      if (stat(inputs[i], &st) == 0) bytes += static_cast<uint64_t>(st.st_size);
    s.index = imp_index_choose(bytes);
  }
  if (!imp_quiet && s.index != IMP_INDEX_MEMORY) fprintf(stderr, "node index: %s\n", imp_index_name(s.index));
  try {
    if (read_everything(s, inputs, n, err, errlen) != 0) return -1;
    resolve_positions(s);
    assemble_multipolygons(s);
  } catch (const node_index_error& e) {
    snprintf(err, static_cast<size_t>(errlen), "%s", e.what());
    return -1;
  } catch (const std::bad_alloc&) {
    snprintf(err, static_cast<size_t>(errlen), "out of memory while reading %s (the memory limit is too low for it)",
             inputs[s.file]);
    return -1;
  } catch (const input_too_large& e) {
    snprintf(err, static_cast<size_t>(errlen), "%s", e.what());
    return -1;
  } catch (const std::exception& e) {
    snprintf(err, static_cast<size_t>(errlen), "cannot read %s: %s", inputs[s.file], e.what());
    return -1;
  }
  return 0;
}
