// The OpenStreetMap import: reads extracts into a staging area of plain arrays,
// then cuts, links and files everything into blocks written through the map store
// (block cache and map files), so the output is exactly what the viewer reads.
//
//   imp_read_osm   libosmium: tags -> staging (ways, area rings, POIs, places)
//   imp_write_map  split ways, junctions, clip areas, build and save the blocks,
//                  write the place index
//   import_build   both, into a temporary tree that is checked and then put into
//                  place file by file (output.cpp)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/geo.h"
#include "map/import/restrictions.h"

struct imp_way {
  uint64_t id;
  uint32_t first, cnt;  // into way_pts / way_nodes
  uint32_t name, ref;   // offsets into text
  uint8_t type, flags;
};

struct imp_ringref {
  uint32_t first, cnt;  // into ring_pts
};

struct imp_area {
  uint64_t id;          // way id * 2, relation id * 2 + 1
  uint32_t ring_first, ring_cnt;
  uint8_t type;
};

// POI ids: the node id, or this bit with the way id for a POI mapped as a closed
// way, so the two kinds never share an id.
constexpr uint64_t IMP_WAY_POI = uint64_t{1} << 62;

struct imp_poi {
  uint64_t id;
  float lon, lat;
  uint8_t type;
  uint32_t name, additional;
};

struct imp_place {
  uint64_t id;
  float lon, lat;
  uint8_t type;
  uint32_t population;
  uint32_t country, state, district, name, postalcode;
};

// A record only the place index gets (streets.cpp): an address (addr:street and
// addr:housenumber) or a POI of one of the search's kinds, on a node or a closed way.
struct imp_find {
  uint64_t id;          // node id, or IMP_WAY_POI with the way id
  float lon, lat;
  uint32_t name, street;  // POI name (or house number) and the address's street: offsets into text
  uint8_t kind;           // MAP_SEARCH_K_HOUSE or MAP_SEARCH_K_POI + row
};

// A natural=coastline way; its points are those of ring `ring` (d.rings).
struct imp_coast {
  uint64_t id;
  uint32_t ring;
};

// The bounds the inputs' headers name (their union); valid false when none does.
struct imp_bounds {
  double west = 0, south = 0, east = 0, north = 0;
  bool valid = false;
};

struct imp_data {
  std::vector<imp_way> ways;
  std::vector<map_pos> way_pts;
  std::vector<uint32_t> way_nodes;  // node of each way point (equal value: same OSM node)
  std::vector<imp_area> areas;
  std::vector<imp_ringref> rings;
  std::vector<map_pos> ring_pts;
  std::vector<imp_poi> pois;
  std::vector<imp_place> places;
  std::vector<imp_find> finds;    // addresses and POIs for the place index
  std::vector<imp_coast> coasts;  // coastline ways, for the sea (coastline.cpp)
  std::vector<imp_turn> turns;    // turn restrictions for cars (restrictions.cpp)
  imp_bounds bounds;
  std::string text{std::string(1, '\0')};  // zero-terminated texts; offset 0 is ""
  uint64_t node_refs = 0;                  // node references of the ways, areas and POIs read
  uint64_t missing_nodes = 0;              // ... of them without a location
  uint64_t road_ways = 0;                  // ways of a way type read, kept or not

  uint32_t add_text(const char* s);
  const char* str(uint32_t off) const { return text.data() + off; }
};

struct imp_stats {
  int ways, pieces, junctions, areas, area_pieces, pois, places, blocks, files;
  int index_records;            // records of the place index: places and streets
  int areas_too_large;           // left out: each would fill more than IMP_MAX_AREA_BLOCKS
  uint64_t too_large_ids[3];     // area ids of the first of them
};

// An area that would fill more blocks than this is left out (the sea excepted:
// the extract's bounds bound it): each block inside it
// costs a record of its own (some 90 bytes), so one 6.4 x 6.4 degree square alone
// would add 23 MB to the output.
constexpr int IMP_MAX_AREA_BLOCKS = 1 << 18;

// Progress on stderr: on a terminal a bar per phase with the time left, else one
// line when a phase ends; nothing while imp_quiet is set.
extern bool imp_quiet;
// The map store's debug log on stderr as well (-v); otherwise it goes only to the
// log file and the terminal gets the progress, the warnings and the summary.
extern bool imp_verbose;
// A warning for the user: logged, and on stderr also without imp_verbose.
void imp_warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void imp_progress(const char* phase, uint64_t done, uint64_t total);
// The same with an amount to show ("MB", "cells"): done and total divided by per_unit.
void imp_progress_in(const char* phase, uint64_t done, uint64_t total, const char* unit, uint64_t per_unit);
void imp_progress_end(const char* phase);

// --cells: the one-degree cells a build writes, by the degree of their south-west
// corner (lon0..lon1, lat0..lat1, both ends included); all when set is false.
struct imp_cell_range {
  bool set = false;
  int lon0 = 0, lat0 = 0, lon1 = 0, lat1 = 0;
  bool has_cell(int lon_deg, int lat_deg) const {
    return !set || (lon_deg >= lon0 && lon_deg <= lon1 && lat_deg >= lat0 && lat_deg <= lat1);
  }
  // The cell of a block (grid units, as map_pos2ipos gives them).
  bool has_block(int ilon, int ilat) const;
  // Whether anything inside the box may reach into the cells (with a margin).
  bool may_reach(float west, float south, float east, float north) const;
};
extern imp_cell_range imp_cells;
// The cells a rectangle touches (whole cells; the corners in any order); false
// when a coordinate is out of range.
bool imp_cells_of(double lon0, double lat0, double lon1, double lat1, imp_cell_range* out);

// Reads the inputs (.osm.pbf, .osm, .osm.bz2, .osm.gz; any order of objects, an
// object in several inputs taken once) into d. 0 on success; -1 with a message in
// err when a file cannot be read or is damaged, or holds more than imp_max_nodes
// nodes (2^31, the range of the node index; lowered by tests).
extern uint64_t imp_max_nodes;
// Where the node locations are kept (--index): in memory, or in one of libosmium's
// index maps, in files in imp_tmp_dir (the build's temporary tree) or mapped
// anonymously. IMP_INDEX_AUTO takes memory while the input's nodes fit well in
// imp_memory_mb, else a file (imp_index_choose).
enum imp_index_type {
  IMP_INDEX_AUTO,
  IMP_INDEX_MEMORY,
  IMP_INDEX_SPARSE_FILE,
  IMP_INDEX_SPARSE_MMAP,
  IMP_INDEX_DENSE_FILE,
  IMP_INDEX_DENSE_MMAP,
};
extern imp_index_type imp_index;
extern std::string imp_tmp_dir;
// The memory the build may use, in MB (--memory; 0: half of the machine's).
extern uint64_t imp_memory_mb;
// imp_memory_mb, or half of the machine's memory when it is 0 (or 0 when unknown).
uint64_t imp_memory_budget_mb();
// Memory the build itself holds (its anonymous pages: mapped index files and the
// page cache are the kernel's to drop), in MB; 0 when unknown.
uint64_t imp_anon_mb();
// A field of /proc/self/status in MB ("VmSize", ...); 0 when unknown.
uint64_t imp_status_mb(const char* key);
// A field given in kB of a /proc file (/proc/meminfo, ...) in MB; 0 when unknown.
uint64_t imp_proc_mb(const char* file, const char* key);
// The type a name on the command line means ("memory", "sparse_file_array", ...);
// false for an unknown name.
bool imp_index_parse(const char* name, imp_index_type* out);
const char* imp_index_name(imp_index_type t);
// What IMP_INDEX_AUTO becomes for inputs of this many bytes in all.
imp_index_type imp_index_choose(uint64_t input_bytes);
int imp_read_osm(const char* const* inputs, int n, imp_data& d, char* err, int errlen);
// One .mapdata file written: its degree cell and the slots of its blocks, in order.
struct imp_file {
  int lon_deg, lat_deg;
  std::vector<uint16_t> slot_nrs;  // (not "slots": a macro where Qt is included)
};

// Builds and writes all blocks below datapath and the place index (also when
// empty); files lists the map files written. 0 on success, -1 when out of memory.
// A failed write is fatal in the map store or only logged: the caller reads back.
int imp_write_map(imp_data& d, imp_stats* st, std::vector<imp_file>* files);
// The whole import into outdir/varnel/map (map/import/output.cpp). 0 on success;
// -1 with one message on stderr (also with imp_quiet) on failure: the map files
// there stay as they were and no temporary file is left.
int import_build(const char* const* inputs, int n, const char* outdir);
// varnel-map merge: the trees of parts built with --cells put together into
// outdir/varnel/map (map files copied, a cell in two parts an error, the place
// indexes merged in name order), all files or none, as import_build does.
int import_merge(const char* outdir, const char* const* parts, int n);
// For the fatal path of a build (a fatal hook): removes the temporary tree without
// touching the map store, gives stderr back and prints one line with the reason.
// Nothing when no build runs. Can't fail.
void imp_build_abort(const char* reason);
