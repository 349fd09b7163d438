// Reading OpenStreetMap data with libosmium into the import's staging arrays (the
// one libosmium translation unit: it compiles slowly, keep everything else out).
//
//   pass 1  relations only: multipolygons with area tags and their member ways
//   pass 2  nodes and ways: node locations (kept in chunks, no big reallocation),
//           POIs and places from nodes, ways and closed-way areas with their
//           points, copies of multipolygon member ways
//   then    multipolygons assembled by libosmium's area assembler
//
// Node references without a location (extracts cut at their border) are skipped.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <osmium/area/assembler.hpp>
#include <osmium/handler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/memory/buffer.hpp>
#include <osmium/osm.hpp>
#include <osmium/visitor.hpp>

#include "core/log.h"
#include "map/import/import.h"
#include "map/import/tags.h"
#include "map/records.h"

namespace {

constexpr int TEXT_MAX = 128;  // POI and place texts, terminator included

const char* taglist_get(const void* obj, const char* key) {
  return static_cast<const osmium::TagList*>(obj)->get_value_by_key(key);
}

imp_tags tags_of(const osmium::TagList& tl) { return imp_tags{taglist_get, &tl}; }

// Node locations in fixed chunks: appending never copies what is stored, so the
// peak stays at the data itself. Input sorted by id (as PBF extracts are) is
// searched in place; anything else is sorted once into one array.
struct loc_entry {
  int64_t id;
  int32_t x, y;
};

class loc_store {
 public:
  static constexpr int SHIFT = 16;
  static constexpr size_t CHUNK = size_t{1} << SHIFT;

  void add(int64_t id, osmium::Location l) {
    if (n_ > 0 && id <= last_) sorted_ = false;
    last_ = id;
    if ((n_ & (CHUNK - 1)) == 0) chunks_.emplace_back(new loc_entry[CHUNK]);
    chunks_.back()[n_ & (CHUNK - 1)] = {id, l.x(), l.y()};
    n_++;
    flat_ready_ = false;
  }

  osmium::Location get(int64_t id) {
    if (!sorted_) return get_flat(id);
    size_t lo = 0, hi = n_;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (at(mid).id < id) lo = mid + 1;
      else hi = mid;
    }
    if (lo < n_ && at(lo).id == id) return osmium::Location{at(lo).x, at(lo).y};
    return osmium::Location{};
  }

  void clear() {
    chunks_.clear();
    flat_.clear();
    flat_.shrink_to_fit();
    n_ = 0;
    sorted_ = true;
  }

 private:
  const loc_entry& at(size_t i) const { return chunks_[i >> SHIFT][i & (CHUNK - 1)]; }

  osmium::Location get_flat(int64_t id) {
    if (!flat_ready_) {
      for (size_t i = 0; i < n_; i++) flat_.push_back(at(i));
      chunks_.clear();
      n_ = 0;
      // Later entries of the same id win (a later file updates an earlier one).
      std::stable_sort(flat_.begin(), flat_.end(), [](const loc_entry& a, const loc_entry& b) { return a.id < b.id; });
      flat_ready_ = true;
    }
    auto it = std::upper_bound(flat_.begin(), flat_.end(), id, [](int64_t v, const loc_entry& e) { return v < e.id; });
    if (it == flat_.begin() || (it - 1)->id != id) return osmium::Location{};
    --it;
    return osmium::Location{it->x, it->y};
  }

  std::vector<std::unique_ptr<loc_entry[]>> chunks_;
  std::vector<loc_entry> flat_;
  size_t n_ = 0;
  int64_t last_ = 0;
  bool sorted_ = true;
  bool flat_ready_ = false;
};

struct reader_state {
  imp_data& d;
  loc_store locs;
  std::vector<int64_t> member_ids;        // member ways of wanted multipolygons, sorted
  osmium::memory::Buffer rel_buf{1024 * 64, osmium::memory::Buffer::auto_grow::yes};
  osmium::memory::Buffer member_buf{1024 * 64, osmium::memory::Buffer::auto_grow::yes};
  std::vector<std::pair<int64_t, size_t>> member_off;  // way id -> offset in member_buf
  std::vector<int64_t> seen_ways;         // ids of ways taken, to drop repeats across files
  std::vector<map_pos> scratch_pts;
  std::vector<int64_t> scratch_ids;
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

class pass2_handler : public osmium::handler::Handler {
 public:
  explicit pass2_handler(reader_state& s) : s_(s) {}

  void node(const osmium::Node& n) {
    s_.d.objects++;
    if (!n.location().valid()) return;
    s_.locs.add(n.id(), n.location());
    if (n.tags().empty()) return;
    const imp_tags t = tags_of(n.tags());
    const float lon = static_cast<float>(n.location().lon());
    const float lat = static_cast<float>(n.location().lat());
    const uint64_t id = static_cast<uint64_t>(n.id());
    const char* name = t("name");
    if (name && t("place")) {
      int type = imp_place_type(t);
      if (type >= 0) {
        imp_place p{};
        p.id = id;
        p.lon = lon;
        p.lat = lat;
        p.type = static_cast<uint8_t>(type);
        p.population = imp_population(t("population"));
        p.country = text_cut(s_.d, first_of(t, {"addr:country", "is_in:country", "is_in:country_code"}));
        p.state = text_cut(s_.d, first_of(t, {"addr:state", "is_in:state"}));
        p.district = text_cut(s_.d, first_of(t, {"addr:district", "is_in:county", "is_in:district"}));
        p.name = text_cut(s_.d, name);
        p.postalcode = text_cut(s_.d, first_of(t, {"postal_code", "addr:postcode"}));
        s_.d.places.push_back(p);
      }
    }
    const char* additional = nullptr;
    int type = imp_poi_type(t, &additional);
    if (type >= 0) {
      imp_poi p{};
      p.id = id;
      p.lon = lon;
      p.lat = lat;
      p.type = static_cast<uint8_t>(type);
      p.name = text_cut(s_.d, name);
      p.additional = text_cut(s_.d, additional);
      s_.d.pois.push_back(p);
    }
  }

  void way(osmium::Way& w) {
    s_.d.objects++;
    auto& nodes = w.nodes();
    const bool member = std::binary_search(s_.member_ids.begin(), s_.member_ids.end(), w.id());
    int wt = -1, at = -1;
    if (!w.tags().empty()) {
      const imp_tags t = tags_of(w.tags());
      wt = imp_way_type(t);
      if (nodes.size() >= 4 && nodes.front().ref() == nodes.back().ref()) at = imp_area_type(t);
    }
    if (wt < 0 && at < 0 && !member) return;
    if (!s_.seen_ways.empty() && w.id() <= s_.seen_ways.back() &&
        std::find(s_.seen_ways.begin(), s_.seen_ways.end(), w.id()) != s_.seen_ways.end())
      return;  // the same way from an overlapping extract
    s_.seen_ways.push_back(w.id());

    s_.scratch_pts.clear();
    s_.scratch_ids.clear();
    for (osmium::NodeRef& nr : nodes) {
      osmium::Location l = s_.locs.get(nr.ref());
      nr.set_location(l);
      if (!l.valid()) {
        s_.d.missing_nodes++;
        continue;
      }
      s_.scratch_pts.push_back({static_cast<float>(l.lon()), static_cast<float>(l.lat())});
      s_.scratch_ids.push_back(nr.ref());
    }
    if (member) {
      s_.member_off.emplace_back(w.id(), s_.member_buf.committed());
      s_.member_buf.add_item(w);
      s_.member_buf.commit();
    }
    const imp_tags t = tags_of(w.tags());
    if (wt >= 0 && s_.scratch_pts.size() >= 2) {
      bool reverse = false;
      imp_way iw{};
      iw.id = static_cast<uint64_t>(w.id());
      iw.type = static_cast<uint8_t>(wt);
      iw.flags = imp_way_flags(t, wt, &reverse);
      if (reverse) {
        std::reverse(s_.scratch_pts.begin(), s_.scratch_pts.end());
        std::reverse(s_.scratch_ids.begin(), s_.scratch_ids.end());
      }
      char buf[MAP_W_NAMELEN];
      imp_utf8_copy(buf, t("name"), MAP_W_NAMELEN);
      iw.name = s_.d.add_text(buf);
      imp_ref_copy(buf, t("ref"), MAP_W_NAMELEN);
      iw.ref = s_.d.add_text(buf);
      iw.first = static_cast<uint32_t>(s_.d.way_pts.size());
      iw.cnt = static_cast<uint32_t>(s_.scratch_pts.size());
      s_.d.way_pts.insert(s_.d.way_pts.end(), s_.scratch_pts.begin(), s_.scratch_pts.end());
      s_.d.way_nids.insert(s_.d.way_nids.end(), s_.scratch_ids.begin(), s_.scratch_ids.end());
      s_.d.ways.push_back(iw);
    }
    if (at >= 0 && s_.scratch_pts.size() >= 3) {
      imp_area a{};
      a.id = static_cast<uint64_t>(w.id()) * 2;
      a.type = static_cast<uint8_t>(at);
      a.ring_first = static_cast<uint32_t>(s_.d.rings.size());
      a.ring_cnt = 1;
      s_.d.rings.push_back({static_cast<uint32_t>(s_.d.ring_pts.size()), static_cast<uint32_t>(s_.scratch_pts.size())});
      s_.d.ring_pts.insert(s_.d.ring_pts.end(), s_.scratch_pts.begin(), s_.scratch_pts.end());
      s_.d.areas.push_back(a);
    }
  }

  void relation(const osmium::Relation&) { s_.d.objects++; }

 private:
  reader_state& s_;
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

void assemble_multipolygons(reader_state& s) {
  std::sort(s.member_off.begin(), s.member_off.end());
  osmium::area::AssemblerConfig cfg;
  cfg.ignore_invalid_locations = true;
  cfg.create_empty_areas = false;
  int skipped = 0;
  size_t done = 0, total = 0;
  for (const auto& r : s.rel_buf.select<osmium::Relation>()) (void)r, total++;
  std::vector<const osmium::Way*> ways;
  for (const osmium::Relation& rel : s.rel_buf.select<osmium::Relation>()) {
    imp_progress("multipolygons", ++done, total);
    ways.clear();
    bool complete = true;
    for (const osmium::RelationMember& m : rel.members()) {
      if (m.type() != osmium::item_type::way) continue;
      auto it = std::lower_bound(s.member_off.begin(), s.member_off.end(), std::make_pair(m.ref(), size_t{0}));
      if (it == s.member_off.end() || it->first != m.ref()) {
        complete = false;
        break;
      }
      ways.push_back(&s.member_buf.get<osmium::Way>(it->second));
    }
    if (!complete || ways.empty()) {
      skipped++;  // members outside the extract: the rings cannot close
      continue;
    }
    osmium::memory::Buffer out{4096, osmium::memory::Buffer::auto_grow::yes};
    try {
      osmium::area::Assembler assembler{cfg};
      assembler(rel, ways, out);
    } catch (const osmium::invalid_location&) {
      continue;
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
  imp_progress_end("multipolygons");
  if (skipped) d_printf("import: %d multipolygons skipped (members missing from the input)", skipped);
}

}  // namespace

int imp_read_osm(const char* const* inputs, int n, imp_data& d, char* err, int errlen) {
  reader_state s{d};
  const char* cur = "";
  try {
    for (int i = 0; i < n; i++) {
      cur = inputs[i];
      struct stat st;
      if (stat(cur, &st) != 0) {
        snprintf(err, static_cast<size_t>(errlen), "cannot open %s: %s", cur, strerror(errno));
        return -1;
      }
      if (!S_ISREG(st.st_mode)) {
        snprintf(err, static_cast<size_t>(errlen), "%s is not a file", cur);
        return -1;
      }
      if (st.st_size == 0) {
        snprintf(err, static_cast<size_t>(errlen), "%s is empty", cur);
        return -1;
      }
      osmium::io::File file{cur};
      osmium::io::Reader reader{file, osmium::osm_entity_bits::relation};
      while (osmium::memory::Buffer buf = reader.read()) {
        for (const osmium::Relation& r : buf.select<osmium::Relation>()) {
          if (!wanted_multipolygon(r)) continue;
          s.rel_buf.add_item(r);
          s.rel_buf.commit();
          for (const osmium::RelationMember& m : r.members())
            if (m.type() == osmium::item_type::way) s.member_ids.push_back(m.ref());
        }
        imp_progress("reading relations", reader.offset(), reader.file_size());
      }
      reader.close();
    }
    imp_progress_end("reading relations");
    std::sort(s.member_ids.begin(), s.member_ids.end());
    s.member_ids.erase(std::unique(s.member_ids.begin(), s.member_ids.end()), s.member_ids.end());

    pass2_handler h{s};
    for (int i = 0; i < n; i++) {
      cur = inputs[i];
      const uint64_t before = d.objects;
      osmium::io::File file{cur};
      osmium::io::Reader reader{file, osmium::osm_entity_bits::node | osmium::osm_entity_bits::way |
                                          osmium::osm_entity_bits::relation};
      while (osmium::memory::Buffer buf = reader.read()) {
        osmium::apply(buf, h);
        imp_progress("reading data", reader.offset(), reader.file_size());
      }
      reader.close();
      if (d.objects == before) {
        snprintf(err, static_cast<size_t>(errlen), "%s holds no OpenStreetMap data", cur);
        return -1;
      }
    }
    imp_progress_end("reading data");
    s.locs.clear();
    s.seen_ways.clear();
    s.seen_ways.shrink_to_fit();
    assemble_multipolygons(s);
  } catch (const std::exception& e) {
    snprintf(err, static_cast<size_t>(errlen), "cannot read %s: %s", cur, e.what());
    return -1;
  }
  return 0;
}
