// Reading OpenStreetMap data with libosmium into the import's staging arrays (the
// one libosmium translation unit: it compiles slowly, keep everything else out).
//
//   pass 1  relations only: multipolygons with area tags and their member ways
//           (PBF: the blobs at the end of the file only, see relations_from_end)
//   pass 2  nodes and ways: node locations (kept in chunks, no big reallocation),
//           POIs and places from nodes, ways and closed-way areas as node
//           indices, copies of multipolygon member ways
//   then    positions for the staged indices; multipolygons assembled by
//           libosmium's area assembler
//
// Node references without a location (extracts cut at their border) are skipped.
// Plain PBF is read blob by blob on this thread (the peak memory of an import is
// set by the decoded data in flight); XML and compressed files go through the
// libosmium Reader.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <osmium/area/assembler.hpp>
#include <osmium/handler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/io/detail/pbf_decoder.hpp>
#include <protozero/pbf_message.hpp>
#include <osmium/memory/buffer.hpp>
#include <osmium/osm.hpp>
#include <osmium/thread/pool.hpp>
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

// Node locations in fixed chunks: appending never copies what is stored, so the
// peak stays at the data itself. A chunk keeps the id of its first entry and
// 32-bit steps from it (12 bytes a node). Ways keep the 32-bit index of a node
// here rather than its id and position, and positions are fetched once reading
// is over. Input sorted by id (as PBF extracts are) is searched in place; other
// input is sorted once into one array at the first lookup; nodes that come after
// lookups began (a second input) go to a table of their own, so indices handed
// out stay valid.
class loc_store {
 public:
  static constexpr int SHIFT = 16;
  static constexpr size_t CHUNK = size_t{1} << SHIFT;
  static constexpr uint32_t LATE = 0x80000000u;
  static constexpr uint32_t NONE = UINT32_MAX;

  void add(int64_t id, osmium::Location l) {
    if (looked_up_) {
      auto [it, fresh] = late_idx_.emplace(id, static_cast<uint32_t>(late_.size()));
      if (fresh) late_.push_back({id, l.x(), l.y()});
      else late_[it->second] = {id, l.x(), l.y()};
      return;
    }
    if (!flat_.empty() || (n_ > 0 && id <= last_)) {
      if (flat_.empty()) to_flat();
      flat_.push_back({id, l.x(), l.y()});
      return;
    }
    last_ = id;
    // A new chunk when the current one is full or id is too far from its base.
    if (chunks_.empty() || chunks_.back().cnt == CHUNK ||
        static_cast<uint64_t>(id - chunks_.back().base) > UINT32_MAX)
      chunks_.push_back({id, 0, std::unique_ptr<packed[]>(new packed[CHUNK])});
    chunk& c = chunks_.back();
    c.e[c.cnt++] = {static_cast<uint32_t>(id - c.base), l.x(), l.y()};
    n_++;
  }

  // Index of node id, or NONE when its location is unknown.
  uint32_t find(int64_t id) {
    if (!looked_up_) start_lookups();
    if (!late_.empty()) {
      auto it = late_idx_.find(id);
      if (it != late_idx_.end()) return LATE | it->second;
    }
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
    if (i & LATE) return osmium::Location{late_[i & ~LATE].x, late_[i & ~LATE].y};
    if (!flat_.empty()) return osmium::Location{flat_[i].x, flat_[i].y};
    const packed& p = chunks_[i >> SHIFT].e[i & (CHUNK - 1)];
    return osmium::Location{p.x, p.y};
  }

  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    flat_.clear();
    flat_.shrink_to_fit();
    late_.clear();
    late_.shrink_to_fit();
    late_idx_.clear();
    n_ = 0;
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
    flat_.reserve(n_ + CHUNK);
    for (const chunk& c : chunks_)
      for (size_t i = 0; i < c.cnt; i++) flat_.push_back({c.base + c.e[i].off, c.e[i].x, c.e[i].y});
    chunks_.clear();
    n_ = 0;
  }

  void start_lookups() {
    looked_up_ = true;
    if (flat_.empty()) return;
    // Later entries of the same id win (a later file updates an earlier one).
    std::stable_sort(flat_.begin(), flat_.end(), [](const loc_entry& a, const loc_entry& b) { return a.id < b.id; });
    size_t w = 0;
    for (size_t r = 0; r < flat_.size(); r++) {
      if (w > 0 && flat_[w - 1].id == flat_[r].id) flat_[w - 1] = flat_[r];
      else flat_[w++] = flat_[r];
    }
    flat_.resize(w);
  }

  std::vector<chunk> chunks_;
  std::vector<loc_entry> flat_;
  std::vector<loc_entry> late_;
  std::unordered_map<int64_t, uint32_t> late_idx_;
  size_t n_ = 0;
  size_t hint_chunk_ = SIZE_MAX, hint_idx_ = 0;
  int64_t last_ = 0;
  bool looked_up_ = false;
};

struct reader_state {
  explicit reader_state(imp_data& data) : d(data) {}
  imp_data& d;
  loc_store locs;
  std::vector<int64_t> member_ids;        // member ways of wanted multipolygons, sorted
  osmium::memory::Buffer rel_buf{1024 * 64, osmium::memory::Buffer::auto_grow::yes};
  osmium::memory::Buffer member_buf{1024 * 64, osmium::memory::Buffer::auto_grow::yes};
  std::vector<std::pair<int64_t, size_t>> member_off;  // way id -> offset in member_buf
  bool several_inputs = false;
  std::unordered_set<int64_t> seen_ways;  // ids of ways taken, to drop repeats across files
  std::vector<uint32_t> ring_nodes;       // loc_store indices of closed-way rings
  std::vector<uint32_t> scratch_ids;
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
    if (n.tags().empty() || !has_any_key(n.tags(), node_keys)) return;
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
    int wt = -1, at = -1, pt = -1;
    const char* additional = nullptr;
    if (!w.tags().empty() && has_any_key(w.tags(), way_keys)) {
      const imp_tags t = tags_of(w.tags());
      wt = imp_way_type(t);
      if (nodes.size() >= 4 && nodes.front().ref() == nodes.back().ref()) {
        at = imp_area_type(t);
        pt = imp_poi_type(t, &additional);  // a fuel station or shop drawn as its outline
      }
    }
    if (wt < 0 && at < 0 && pt < 0 && !member) return;
    if (s_.several_inputs && !s_.seen_ways.insert(w.id()).second) return;  // from an overlapping extract

    s_.scratch_ids.clear();
    for (osmium::NodeRef& nr : nodes) {
      const uint32_t li = s_.locs.find(nr.ref());
      if (li == loc_store::NONE) {
        s_.d.missing_nodes++;
        continue;
      }
      if (member) nr.set_location(s_.locs.at(li));
      s_.scratch_ids.push_back(li);
    }
    if (member) {
      s_.member_off.emplace_back(w.id(), s_.member_buf.committed());
      s_.member_buf.add_item(w);
      s_.member_buf.commit();
    }
    const imp_tags t = tags_of(w.tags());
    if (wt >= 0 && s_.scratch_ids.size() >= 2) {
      bool reverse = false;
      imp_way iw{};
      iw.id = static_cast<uint64_t>(w.id());
      iw.type = static_cast<uint8_t>(wt);
      iw.flags = imp_way_flags(t, wt, &reverse);
      if (reverse) std::reverse(s_.scratch_ids.begin(), s_.scratch_ids.end());
      char buf[MAP_W_NAMELEN];
      imp_utf8_copy(buf, t("name"), MAP_W_NAMELEN);
      iw.name = s_.d.add_text(buf);
      imp_ref_copy(buf, t("ref"), MAP_W_NAMELEN);
      iw.ref = s_.d.add_text(buf);
      iw.first = static_cast<uint32_t>(s_.d.way_nodes.size());
      iw.cnt = static_cast<uint32_t>(s_.scratch_ids.size());
      s_.d.way_nodes.insert(s_.d.way_nodes.end(), s_.scratch_ids.begin(), s_.scratch_ids.end());
      s_.d.ways.push_back(iw);
    }
    if (at >= 0 && s_.scratch_ids.size() >= 3) {
      imp_area a{};
      a.id = static_cast<uint64_t>(w.id()) * 2;
      a.type = static_cast<uint8_t>(at);
      a.ring_first = static_cast<uint32_t>(s_.d.rings.size());
      a.ring_cnt = 1;
      s_.d.rings.push_back({static_cast<uint32_t>(s_.ring_nodes.size()), static_cast<uint32_t>(s_.scratch_ids.size())});
      s_.ring_nodes.insert(s_.ring_nodes.end(), s_.scratch_ids.begin(), s_.scratch_ids.end());
      s_.d.areas.push_back(a);
    }
    if (pt >= 0 && s_.scratch_ids.size() >= 3) {
      // At the mean of its corners (the closing node counted once).
      double lon = 0, lat = 0;
      const size_t cnt = s_.scratch_ids.size() - (s_.scratch_ids.front() == s_.scratch_ids.back() ? 1 : 0);
      for (size_t i = 0; i < cnt; i++) {
        const osmium::Location l = s_.locs.at(s_.scratch_ids[i]);
        lon += l.lon();
        lat += l.lat();
      }
      imp_poi p{};
      p.id = IMP_WAY_POI | static_cast<uint64_t>(w.id());
      p.lon = static_cast<float>(lon / static_cast<double>(cnt));
      p.lat = static_cast<float>(lat / static_cast<double>(cnt));
      p.type = static_cast<uint8_t>(pt);
      p.name = text_cut(s_.d, t("name"));
      p.additional = text_cut(s_.d, additional);
      s_.d.pois.push_back(p);
    }
  }

  void relation(const osmium::Relation&) {
    s_.d.objects++;
    saw_relation = true;
  }

  bool saw_relation = false;

 private:
  reader_state& s_;
};

// A decoded block grows by chaining buffers; the oldest data is nested deepest.
template <typename F>
void each_part(osmium::memory::Buffer& buf, F&& f) {
  while (buf.has_nested_buffers()) {
    std::unique_ptr<osmium::memory::Buffer> part = buf.get_last_nested();
    f(*part);
  }
  f(buf);
}

// Reads a plain PBF file one blob at a time on this thread, through libosmium's
// own blob decoder. Its threaded Reader keeps several decoded blocks in flight at
// once, which for the few large way blocks of an extract is most of the peak
// memory of an import; this way only the block at hand is in memory.
class pbf_blobs {
 public:
  explicit pbf_blobs(const char* fn) {
    fd_ = open(fn, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error{errno, std::system_category(), std::string("open ") + fn};
    struct stat st;
    size_ = fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    std::string header;
    if (!next_blob("OSMHeader", header)) throw osmium::pbf_error{"no OSMHeader blob"};
    osmium::io::detail::decode_header(header);  // refuses files needing features we lack
  }

  // Relations come last in the extracts we know (sorted by type, whether the
  // header says so or not): the data blobs from the end backwards, until one
  // without relations, unless all is set. Blobs before are only skipped over.
  // Returns the number of the first blob read; the reading of all data checks
  // that no relation comes before it.
  template <typename F>
  size_t relations_from_end(F&& take, bool all) {
    std::vector<std::pair<uint64_t, uint64_t>> blobs;  // offset and size of the blob data
    while (true) {
      uint64_t at = 0, size = 0;
      if (!blob_header("OSMData", &size)) break;
      at = offset_;
      if (lseek(fd_, static_cast<off_t>(size), SEEK_CUR) < 0 || at + size > size_)
        throw osmium::pbf_error{"truncated data (EOF encountered)"};
      offset_ += size;
      blobs.emplace_back(at, size);
    }
    for (size_t i = blobs.size(); i-- > 0;) {
      std::string blob(blobs[i].second, '\0');
      if (pread(fd_, &blob[0], blob.size(), static_cast<off_t>(blobs[i].first)) != static_cast<ssize_t>(blob.size()))
        throw osmium::pbf_error{"truncated data (EOF encountered)"};
      osmium::io::detail::PBFDataBlobDecoder dec{std::move(blob), osmium::osm_entity_bits::relation,
                                                 osmium::io::read_meta::no};
      osmium::memory::Buffer buf = dec();
      bool any = false;
      each_part(buf, [&](osmium::memory::Buffer& part) {
        any |= part.committed() > 0;
        take(part);
      });
      imp_progress("reading relations", blobs.size() - i, blobs.size());
      if (!any && !all) return i;
    }
    return 0;
  }
  ~pbf_blobs() { close(fd_); }
  pbf_blobs(const pbf_blobs&) = delete;
  pbf_blobs& operator=(const pbf_blobs&) = delete;

  // The next data blob decoded; an invalid buffer at the end of the file.
  osmium::memory::Buffer next(osmium::osm_entity_bits::type types) {
    std::string blob;
    if (!next_blob("OSMData", blob)) return osmium::memory::Buffer{};
    blob_no_++;
    osmium::io::detail::PBFDataBlobDecoder dec{std::move(blob), types, osmium::io::read_meta::no};
    return dec();
  }
  // Number of the data blob next() returned last.
  size_t blob_no() const { return blob_no_ - 1; }
  uint64_t offset() const { return offset_; }
  uint64_t size() const { return size_; }

 private:
  bool read_exactly(char* p, size_t n, bool eof_ok) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = read(fd_, p + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw std::system_error{errno, std::system_category(), "read"};
      if (r == 0) {
        if (eof_ok && got == 0) return false;
        throw osmium::pbf_error{"truncated data (EOF encountered)"};
      }
      got += static_cast<size_t>(r);
    }
    offset_ += n;
    return true;
  }

  bool next_blob(const char* type, std::string& out) {
    uint64_t datasize = 0;
    if (!blob_header(type, &datasize)) return false;
    out.assign(static_cast<size_t>(datasize), '\0');
    read_exactly(&out[0], out.size(), false);
    return true;
  }

  // Reads a blob header of the given type; false at the end of the file.
  bool blob_header(const char* type, uint64_t* size) {
    unsigned char len[4];
    if (!read_exactly(reinterpret_cast<char*>(len), 4, true)) return false;
    const uint32_t hsize = (uint32_t{len[0]} << 24) | (uint32_t{len[1]} << 16) | (uint32_t{len[2]} << 8) | len[3];
    if (hsize == 0 || hsize > static_cast<uint32_t>(osmium::io::detail::max_blob_header_size))
      throw osmium::pbf_error{"invalid BlobHeader size"};
    std::string hdr(hsize, '\0');
    read_exactly(&hdr[0], hsize, false);
    protozero::pbf_message<osmium::io::detail::FileFormat::BlobHeader> msg{hdr};
    protozero::data_view htype;
    int64_t datasize = 0;
    while (msg.next()) {
      switch (msg.tag_and_type()) {
        case protozero::tag_and_type(osmium::io::detail::FileFormat::BlobHeader::required_string_type, protozero::pbf_wire_type::length_delimited):
          htype = msg.get_view();
          break;
        case protozero::tag_and_type(osmium::io::detail::FileFormat::BlobHeader::required_int32_datasize, protozero::pbf_wire_type::varint):
          datasize = msg.get_int32();
          break;
        default:
          msg.skip();
      }
    }
    if (datasize <= 0 || static_cast<uint64_t>(datasize) > osmium::io::detail::max_uncompressed_blob_size)
      throw osmium::pbf_error{"invalid blob size"};
    if (htype.size() != strlen(type) || strncmp(htype.data(), type, htype.size()) != 0)
      throw osmium::pbf_error{std::string("blob of unexpected type, wanted ") + type};
    *size = static_cast<uint64_t>(datasize);
    return true;
  }

  int fd_ = -1;
  uint64_t offset_ = 0, size_ = 0;
  size_t blob_no_ = 0;
};

bool plain_pbf(const osmium::io::File& f) {
  return f.format() == osmium::io::file_format::pbf && f.compression() == osmium::io::file_compression::none;
}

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

namespace {

// One attempt at reading everything: 0 done, -1 failed, 1 when a relation turned
// up before the blobs the quick relation pass read (read again with full_scan).
int read_all(const char* const* inputs, int n, imp_data& d, char* err, int errlen, bool full_scan) {
  reader_state s(d);
  std::vector<size_t> first_scanned(static_cast<size_t>(n), 0);
  // XML and compressed input go through libosmium's Reader: one decoding thread
  // and short queues (its documented settings), since the data in flight, not the
  // speed of decoding, sets the peak memory of an import. Plain PBF is read
  // blob by blob below.
  setenv("OSMIUM_MAX_INPUT_QUEUE_SIZE", "2", 0);
  setenv("OSMIUM_MAX_OSMDATA_QUEUE_SIZE", "2", 0);
  osmium::thread::Pool pool{1};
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
      auto take = [&](osmium::memory::Buffer& buf) {
        for (const osmium::Relation& r : buf.select<osmium::Relation>()) {
          if (!wanted_multipolygon(r)) continue;
          s.rel_buf.add_item(r);
          s.rel_buf.commit();
          for (const osmium::RelationMember& m : r.members())
            if (m.type() == osmium::item_type::way) s.member_ids.push_back(m.ref());
        }
      };
      osmium::io::File file{cur};
      if (plain_pbf(file)) {
        pbf_blobs in{cur};
        first_scanned[static_cast<size_t>(i)] = in.relations_from_end(take, full_scan);
        continue;
      }
      osmium::io::Reader reader{file, osmium::osm_entity_bits::relation, pool, osmium::io::read_meta::no};
      while (osmium::memory::Buffer buf = reader.read()) {
        take(buf);
        imp_progress("reading relations", reader.offset(), reader.file_size());
      }
      reader.close();
    }
    imp_progress_end("reading relations");
    malloc_trim(0);
    s.several_inputs = n > 1;
    std::sort(s.member_ids.begin(), s.member_ids.end());
    s.member_ids.erase(std::unique(s.member_ids.begin(), s.member_ids.end()), s.member_ids.end());

    pass2_handler h{s};
    for (int i = 0; i < n; i++) {
      cur = inputs[i];
      const uint64_t before = d.objects;
      const auto types = osmium::osm_entity_bits::node | osmium::osm_entity_bits::way | osmium::osm_entity_bits::relation;
      osmium::io::File file{cur};
      if (plain_pbf(file)) {
        pbf_blobs in{cur};
        while (osmium::memory::Buffer buf = in.next(types)) {
          h.saw_relation = false;
          each_part(buf, [&](osmium::memory::Buffer& part) { osmium::apply(part, h); });
          if (h.saw_relation && in.blob_no() < first_scanned[static_cast<size_t>(i)]) return 1;
          imp_progress("reading data", in.offset(), in.size());
        }
      } else {
        osmium::io::Reader reader{file, types, pool, osmium::io::read_meta::no};
        while (osmium::memory::Buffer buf = reader.read()) {
          osmium::apply(buf, h);
          imp_progress("reading data", reader.offset(), reader.file_size());
        }
        reader.close();
      }
      if (d.objects == before) {
        snprintf(err, static_cast<size_t>(errlen), "%s holds no OpenStreetMap data", cur);
        return -1;
      }
    }
    imp_progress_end("reading data");
    // Positions for the staged indices, while the node store still exists.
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
    s.seen_ways = {};
    assemble_multipolygons(s);
  } catch (const std::exception& e) {
    snprintf(err, static_cast<size_t>(errlen), "cannot read %s: %s", cur, e.what());
    return -1;
  }
  return 0;
}

}  // namespace

int imp_read_osm(const char* const* inputs, int n, imp_data& d, char* err, int errlen) {
  int r = read_all(inputs, n, d, err, errlen, false);
  if (r == 1) {
    d_printf("import: relations before the end of the data, reading everything again");
    d = imp_data{};
    r = read_all(inputs, n, d, err, errlen, true);
  }
  return r;
}
