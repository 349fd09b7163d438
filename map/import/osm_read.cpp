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
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <osmium/area/assembler.hpp>
#include <osmium/handler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/memory/buffer.hpp>
#include <osmium/osm.hpp>
#include <osmium/thread/pool.hpp>
#include <osmium/visitor.hpp>

#include "core/log.h"
#include "map/import/coastline.h"
#include "map/import/import.h"
#include "map/import/tags.h"
#include "map/records.h"

uint64_t imp_max_nodes = uint64_t{1} << 31;

namespace {

constexpr int TEXT_MAX = 128;  // POI and place texts, terminator included

const char* taglist_get(const void* obj, const char* key) {
  return static_cast<const osmium::TagList*>(obj)->get_value_by_key(key);
}

imp_tags tags_of(const osmium::TagList& tl) { return imp_tags{taglist_get, &tl}; }

// Keys any row of the tag tables asks for: objects with none of them are skipped
// before the tables are consulted (most tagged nodes are addresses, trees, ...).
const char* const node_keys[] = {"place", "amenity", "railway", "highway", "tourism", "shop", "leisure",
                                 "historic", "office", "craft"};
const char* const way_keys[] = {"highway", "railway", "building", "landuse", "natural", "waterway", "leisure",
                                "tourism", "amenity", "man_made", "military", "shop", "historic", "office", "craft"};

template <size_t N>
bool has_any_key(const osmium::TagList& tl, const char* const (&keys)[N]) {
  for (const osmium::Tag& tag : tl) {
    const char* key = tag.key();
    for (const char* k : keys)
      if (key[0] == k[0] && !strcmp(key, k)) return true;
  }
  return false;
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
class loc_store {
 public:
  static constexpr int SHIFT = 16;
  static constexpr size_t CHUNK = size_t{1} << SHIFT;
  static constexpr uint32_t NONE = UINT32_MAX;

  void add(int64_t id, osmium::Location l) {
    if (++count_ > imp_max_nodes)
      throw input_too_large{"more than " + std::to_string(imp_max_nodes) +
                            " nodes: the importer indexes at most that many, split the input"};
    if (!flat_.empty() || (count_ > 1 && id <= last_)) {
      if (flat_.empty()) to_flat();
      flat_.push_back({id, l.x(), l.y()});
      return;
    }
    last_ = id;
    // A new chunk when the current one is full or id is too far from its base.
    if (chunks_.empty() || chunks_.back().cnt == CHUNK ||
        static_cast<uint64_t>(id - chunks_.back().base) > UINT32_MAX) {
      if ((chunks_.size() + 1) << SHIFT > imp_max_nodes)
        throw input_too_large{"node ids too sparse for the importer's node index: renumber the input"};
      chunks_.push_back({id, 0, std::unique_ptr<packed[]>(new packed[CHUNK])});
    }
    chunk& c = chunks_.back();
    c.e[c.cnt++] = {static_cast<uint32_t>(id - c.base), l.x(), l.y()};
  }

  // Ends the adding: the unsorted array is sorted once and repeats dropped.
  void finish() {
    // Later entries of the same id win (a later file updates an earlier one).
    std::stable_sort(flat_.begin(), flat_.end(), [](const loc_entry& a, const loc_entry& b) { return a.id < b.id; });
    size_t w = 0;
    for (size_t r = 0; r < flat_.size(); r++) {
      if (w > 0 && flat_[w - 1].id == flat_[r].id) flat_[w - 1] = flat_[r];
      else flat_[w++] = flat_[r];
    }
    flat_.resize(w);
  }

  // Index of node id, or NONE when its location is unknown. After finish().
  uint32_t find(int64_t id) {
    if (!flat_.empty()) {
      auto it = std::lower_bound(flat_.begin(), flat_.end(), id, [](const loc_entry& e, int64_t v) { return e.id < v; });
      return it != flat_.end() && it->id == id ? static_cast<uint32_t>(it - flat_.begin()) : NONE;
    }
    // Nodes of a way were mostly created together: try the entry after the last hit.
    if (hint_chunk_ < chunks_.size()) {
      const chunk& c = chunks_[hint_chunk_];
      const size_t nx = hint_idx_ + 1;
      if (nx < c.cnt && c.base + c.e[nx].off == id) {
        hint_idx_ = nx;
        return static_cast<uint32_t>((hint_chunk_ << SHIFT) | nx);
      }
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
      hint_chunk_ = lo - 1;
      hint_idx_ = a;
      return static_cast<uint32_t>(((lo - 1) << SHIFT) | a);
    }
    return NONE;
  }

  osmium::Location at(uint32_t i) const {
    if (!flat_.empty()) return osmium::Location{flat_[i].x, flat_[i].y};
    const packed& p = chunks_[i >> SHIFT].e[i & (CHUNK - 1)];
    return osmium::Location{p.x, p.y};
  }

  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    flat_.clear();
    flat_.shrink_to_fit();
    count_ = 0;
    hint_chunk_ = SIZE_MAX;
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
  uint64_t count_ = 0;  // nodes added, repeats included
  size_t hint_chunk_ = SIZE_MAX, hint_idx_ = 0;
  int64_t last_ = 0;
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
  std::vector<uint32_t> scratch_ids;
  std::vector<uint64_t> file_objects;     // objects read from each input
  size_t file = 0;                        // the input being read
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

void stage_node(reader_state& s, const osmium::Node& n) {
  s.locs.add(n.id(), n.location());
  if (n.tags().empty() || !has_any_key(n.tags(), node_keys)) return;
  const imp_tags t = tags_of(n.tags());
  const float lon = static_cast<float>(n.location().lon());
  const float lat = static_cast<float>(n.location().lat());
  const uint64_t id = static_cast<uint64_t>(n.id());
  if (t("name") && t("place")) stage_place(s.d, t, id, lon, lat);
  const char* additional = nullptr;
  const int type = imp_poi_type(t, &additional);
  if (type >= 0) stage_poi(s.d, t, type, additional, id, lon, lat);
}

// What a way is imported as; -1 for each thing it is not.
struct way_kinds {
  int way = -1, area = -1, poi = -1;
  const char* additional = nullptr;
  bool member = false;
  bool coast = false;
  bool any() const { return way >= 0 || area >= 0 || poi >= 0 || member || coast; }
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
  }
  return k;
}

void stage_way_line(reader_state& s, const osmium::Way& w, int type) {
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

void stage_way_area(reader_state& s, const osmium::Way& w, int type) {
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

// A POI drawn as a closed way, at the mean of its corners (the closing node counted once).
void stage_way_poi(reader_state& s, const osmium::Way& w, int type, const char* additional) {
  if (s.scratch_ids.size() < 3) return;
  double lon = 0, lat = 0;
  const size_t cnt = s.scratch_ids.size() - (s.scratch_ids.front() == s.scratch_ids.back() ? 1 : 0);
  for (size_t i = 0; i < cnt; i++) {
    const osmium::Location l = s.locs.at(s.scratch_ids[i]);
    lon += l.lon();
    lat += l.lat();
  }
  stage_poi(s.d, tags_of(w.tags()), type, additional, IMP_WAY_POI | static_cast<uint64_t>(w.id()),
            static_cast<float>(lon / static_cast<double>(cnt)), static_cast<float>(lat / static_cast<double>(cnt)));
}

// A coastline way: its points staged like a ring, for the sea.
void stage_coast(reader_state& s, const osmium::Way& w) {
  if (s.scratch_ids.size() < 2) return;
  s.d.coasts.push_back({static_cast<uint64_t>(w.id()), static_cast<uint32_t>(s.d.rings.size())});
  s.d.rings.push_back({static_cast<uint32_t>(s.ring_nodes.size()), static_cast<uint32_t>(s.scratch_ids.size())});
  s.ring_nodes.insert(s.ring_nodes.end(), s.scratch_ids.begin(), s.scratch_ids.end());
}

// A member way of a wanted multipolygon is kept whole, with its locations, for the assembler.
void stage_member(reader_state& s, osmium::Way& w) {
  for (osmium::NodeRef& nr : w.nodes()) {
    const uint32_t li = s.locs.find(nr.ref());
    if (li != loc_store::NONE) nr.set_location(s.locs.at(li));
  }
  s.member_off.emplace_back(w.id(), s.member_buf.committed());
  s.member_buf.add_item(w);
  s.member_buf.commit();
}

void stage_way(reader_state& s, osmium::Way& w) {
  const way_kinds k = kinds_of(s, w);
  if (!k.any()) return;
  s.scratch_ids.clear();
  if (k.way >= 0 || k.area >= 0 || k.poi >= 0 || k.coast) {
    for (const osmium::NodeRef& nr : w.nodes()) {
      s.d.node_refs++;
      const uint32_t li = s.locs.find(nr.ref());
      if (li == loc_store::NONE) s.d.missing_nodes++;
      else s.scratch_ids.push_back(li);
    }
  }
  if (k.member) stage_member(s, w);
  if (k.way >= 0) stage_way_line(s, w, k.way);
  if (k.area >= 0) stage_way_area(s, w, k.area);
  if (k.poi >= 0) stage_way_poi(s, w, k.poi, k.additional);
  if (k.coast) stage_coast(s, w);
}

// Nodes and ways of the data passes. In one pass (take_nodes and take_ways) the
// node store is finished at the first way, and a node after that ends the pass.
class data_handler : public osmium::handler::Handler {
 public:
  data_handler(reader_state& s, bool take_nodes, bool take_ways)
      : s_(s), take_nodes_(take_nodes), take_ways_(take_ways) {}

  void node(const osmium::Node& n) {
    s_.file_objects[s_.file]++;
    if (!take_nodes_ || !n.location().valid()) return;
    if (ways_started_) throw nodes_after_ways{};
    stage_node(s_, n);
  }

  void way(osmium::Way& w) {
    s_.file_objects[s_.file]++;
    if (!take_ways_) return;
    if (take_nodes_ && !ways_started_) s_.locs.finish();
    ways_started_ = true;
    stage_way(s_, w);
  }

 private:
  reader_state& s_;
  bool take_nodes_, take_ways_;
  bool ways_started_ = false;
};

bool wanted_multipolygon(const osmium::Relation& r) {
  const char* type = r.tags().get_value_by_key("type");
  if (!type || strcmp(type, "multipolygon") != 0) return false;
  return imp_area_type(tags_of(r.tags())) >= 0;
}

void ring_points(imp_data& d, const osmium::NodeRefList& ring) {
  uint32_t first = static_cast<uint32_t>(d.ring_pts.size());
  for (const osmium::NodeRef& nr : ring)
    if (nr.location().valid())
      d.ring_pts.push_back({static_cast<float>(nr.location().lon()), static_cast<float>(nr.location().lat())});
  uint32_t cnt = static_cast<uint32_t>(d.ring_pts.size()) - first;
  if (cnt >= 3) d.rings.push_back({first, cnt});
  else d.ring_pts.resize(first);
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

void stage_multipolygon(reader_state& s, const osmium::Relation& rel, const std::vector<const osmium::Way*>& ways) {
  osmium::area::AssemblerConfig cfg;
  cfg.ignore_invalid_locations = true;
  cfg.create_empty_areas = false;
  osmium::memory::Buffer out{4096, osmium::memory::Buffer::auto_grow::yes};
  try {
    osmium::area::Assembler assembler{cfg};
    assembler(rel, ways, out);
  } catch (const osmium::invalid_location&) {
    return;
  }
  const int type = imp_area_type(tags_of(rel.tags()));
  for (const osmium::Area& area : out.select<osmium::Area>()) {
    imp_area a{};
    a.id = static_cast<uint64_t>(rel.id()) * 2 + 1;
    a.type = static_cast<uint8_t>(type);
    a.ring_first = static_cast<uint32_t>(s.d.rings.size());
    for (const osmium::OuterRing& outer : area.outer_rings()) {
      ring_points(s.d, outer);
      for (const osmium::InnerRing& inner : area.inner_rings(outer)) ring_points(s.d, inner);
    }
    a.ring_cnt = static_cast<uint32_t>(s.d.rings.size()) - a.ring_first;
    if (a.ring_cnt) s.d.areas.push_back(a);
  }
}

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
  std::vector<const osmium::Way*> ways;
  for (size_t i = 0; i < rels.size(); i++) {
    imp_progress("multipolygons", i + 1, rels.size());
    const osmium::Relation& rel = s.rel_buf.get<osmium::Relation>(rels[i].second);
    if (member_ways(s, rel, ways)) stage_multipolygon(s, rel, ways);
    else skipped++;  // members outside the extract: the rings cannot close
  }
  imp_progress_end("multipolygons");
  if (skipped) d_printf("import: %d multipolygons skipped (members missing from the input)", skipped);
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

// Reads the given kinds of objects from every input through libosmium's
// threaded reader and hands each buffer to take.
template <typename F>
void read_pass(reader_state& s, const char* const* inputs, int n, osmium::osm_entity_bits::type types,
               const char* phase, F&& take) {
  for (int i = 0; i < n; i++) {
    s.file = static_cast<size_t>(i);
    osmium::io::Reader reader{inputs[i], types, osmium::thread::Pool::default_instance(), osmium::io::read_meta::no};
    add_bounds(s.d.bounds, reader.header().box());
    while (osmium::memory::Buffer buf = reader.read()) {
      take(buf);
      imp_progress(phase, reader.offset(), reader.file_size());
    }
    reader.close();
  }
  imp_progress_end(phase);
}

void read_relations(reader_state& s, const char* const* inputs, int n) {
  read_pass(s, inputs, n, osmium::osm_entity_bits::relation, "reading relations", [&](osmium::memory::Buffer& buf) {
    for (const osmium::Relation& r : buf.select<osmium::Relation>()) {
      s.file_objects[s.file]++;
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
  auto apply = [](data_handler& h) { return [&h](osmium::memory::Buffer& buf) { osmium::apply(buf, h); }; };
  if (one_pass) {
    data_handler h{s, true, true};
    try {
      read_pass(s, inputs, n, nodes | ways, "reading data", apply(h));
    } catch (const nodes_after_ways&) {
      imp_progress_end("reading data");
      return false;
    }
    s.locs.finish();  // no way at all
    return true;
  }
  data_handler hn{s, true, false};
  read_pass(s, inputs, n, nodes, "reading nodes", apply(hn));
  s.locs.finish();
  data_handler hw{s, false, true};
  read_pass(s, inputs, n, ways, "reading ways", apply(hw));
  return true;
}

// Positions for the staged indices, while the node store still exists.
void resolve_positions(reader_state& s) {
  imp_data& d = s.d;
  auto pos_of = [&](uint32_t li) {
    const osmium::Location l = s.locs.at(li);
    return map_pos{static_cast<float>(l.lon()), static_cast<float>(l.lat())};
  };
  d.way_pts.resize(d.way_nodes.size());
  for (size_t i = 0; i < d.way_nodes.size(); i++) d.way_pts[i] = pos_of(d.way_nodes[i]);
  d.ring_pts.resize(s.ring_nodes.size());
  for (size_t i = 0; i < s.ring_nodes.size(); i++) d.ring_pts[i] = pos_of(s.ring_nodes[i]);
  s.ring_nodes.clear();
  s.ring_nodes.shrink_to_fit();
  s.locs.clear();
}

// Everything read again from the start, or the first input that held nothing; 0 when all is well.
int read_everything(reader_state& s, const char* const* inputs, int n, char* err, int errlen) {
  s.file_objects.assign(static_cast<size_t>(n), 0);
  read_relations(s, inputs, n);
  malloc_trim(0);
  if (!read_data(s, inputs, n, n == 1)) {
    d_printf("import: nodes after ways in %s, reading nodes and ways apart", inputs[0]);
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
  try {
    if (read_everything(s, inputs, n, err, errlen) != 0) return -1;
    resolve_positions(s);
    assemble_multipolygons(s);
  } catch (const input_too_large& e) {
    snprintf(err, static_cast<size_t>(errlen), "%s", e.what());
    return -1;
  } catch (const std::exception& e) {
    snprintf(err, static_cast<size_t>(errlen), "cannot read %s: %s", inputs[s.file], e.what());
    return -1;
  }
  return 0;
}
