// map_fixture_writer OUTDIR: writes a small map (a few blocks in two files, with
// ways, areas, POIs and places) through the real add and save path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/map_file.h"
#include "map/records.h"

namespace {

// Turns a position inside a cell into degrees: fx and fy are fractions of the cell's width and
// height, measured from the corner map_igeo2geo returns. 0.5 is the middle, and 1.0 already lies
// on the border with the next cell.
map_pos at(int ilon, int ilat, float fx, float fy) {
  return {map_igeo2geo(ilon) + fx / MAP_HASH_DEGFACTOR, map_igeo2geo(ilat) + fy / MAP_HASH_DEGFACTOR};
}

// The record points into the two by-value vectors, which die on return, so w.p and w.n are valid
// only during the map_way_add call. A name or ref too long for its field is cut by snprintf.
void add_way(uint64_t id, uint8_t type, const char* name, const char* ref, std::vector<map_pos> pts,
             std::vector<map_waynode> nodes = {}) {
  map_way w{};
  w.id = id;
  w.type = type;
  snprintf(w.name, sizeof w.name, "%s", name);
  snprintf(w.ref, sizeof w.ref, "%s", ref);
  w.p = pts.data();
  w.p_cnt = static_cast<int>(pts.size());
  w.n = nodes.data();
  w.n_cnt = static_cast<int>(nodes.size());
  map_way_add(&w, 0);
}

void add_area(uint64_t id, uint8_t type, std::vector<map_pos> pts) {
  map_area a{};
  a.id = id;
  a.type = type;
  a.p = pts.data();
  a.p_cnt = static_cast<int>(pts.size());
  map_area_add(&a, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: map_fixture_writer OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  // An existing directory is reused, but a missing parent is an error, since mkdir creates one
  // level only.
  if (mkdir(dir.c_str(), 0755) && errno != EEXIST) {
    fprintf(stderr, "map_fixture_writer: cannot create %s: %s\n", dir.c_str(), strerror(errno));
    return 1;
  }
  snprintf(datapath, sizeof datapath, "%s/", dir.c_str());
  // The store's debug log goes to OUTDIR/logfile.txt only; on stderr it would
  // clutter the demo. Failures end the program with a non-zero status.
  snprintf(logpath, sizeof logpath, "%s/", dir.c_str());
  // Duplicates descriptor 2 before the next line points stderr at /dev/null; the other way round,
  // the copy would lead to /dev/null too and the failure message would be lost.
  FILE* err = fdopen(dup(2), "w");
  if (FILE* null = freopen("/dev/null", "w", stderr)) (void)null;
  // If fdopen failed, err is null and the message goes to stdout instead.
  auto save_all = [&] {
    if (map_save_all() == 0) return true;
    fprintf(err ? err : stdout, "map_fixture_writer: saving failed: %s: %s\n", map_ls_lastfile, map_ls_lasterr);
    return false;
  };
  map_init();

  // Four blocks around 13.4 E, 52.5 N (file mlon193lat232) and one further east
  // (mlon194lat232).
  const int lon0 = 15471, lat0 = 18600;
  // Walks a 2 by 2 square of cells: b = 3 gives cell (15472, 18601) and base 4000, so its ids
  // start at 4001 and don't collide with another block's.
  for (int b = 0; b < 4; b++) {
    int ilon = lon0 + b % 2, ilat = lat0 + b / 2;
    uint64_t base = 1000 * (b + 1);
    map_pos p0 = at(ilon, ilat, 0.1f, 0.2f), p1 = at(ilon, ilat, 0.5f, 0.25f), p2 = at(ilon, ilat, 0.9f, 0.3f);
    // The two ways cross-reference each other at p1, which is point 1 here and point 0 in way base
    // + 2. The node entries must be changed together with the point lists.
    add_way(base + 1, MWAY_residential, "Hauptstrasse", "", {p0, p1, p2}, {map_waynode{1, p1, base + 2, 0, 0}});
    add_way(base + 2, MWAY_tertiary, "", "L 1020", {p1, at(ilon, ilat, 0.5f, 0.9f)},
            {map_waynode{0, p1, base + 1, 0, 1}});
    add_way(base + 3, MWAY_footway, "Uferweg", "", {at(ilon, ilat, 0.2f, 0.7f), at(ilon, ilat, 0.8f, 0.75f)});
    add_area(base + 4, MAREA_residential,
             {at(ilon, ilat, 0.1f, 0.4f), at(ilon, ilat, 0.4f, 0.4f), at(ilon, ilat, 0.4f, 0.6f), at(ilon, ilat, 0.1f, 0.6f)});
    add_area(base + 5, MAREA_water, {at(ilon, ilat, 0.6f, 0.5f), at(ilon, ilat, 0.9f, 0.5f), at(ilon, ilat, 0.75f, 0.65f)});
    map_poi poi{};
    map_pos pp = at(ilon, ilat, 0.3f, 0.3f);
    poi.lon = pp.lon;
    poi.lat = pp.lat;
    poi.id = base + 6;
    poi.type = b % 2 ? MAP_POI_parking : MAP_POI_gasstation;
    poi.name = const_cast<char*>(b % 2 ? "P+R" : "Tankstelle");
    poi.additional = const_cast<char*>("24h");
    map_poi_add(&poi, 0);
    if (b == 0) {
      map_place pl{};
      map_pos c = at(ilon, ilat, 0.5f, 0.5f);
      pl.lon = c.lon;
      pl.lat = c.lat;
      pl.id = base + 7;
      pl.type = MAP_PLACE_town;
      pl.population = 12000;
      pl.country = const_cast<char*>("DE");
      pl.state = const_cast<char*>("Berlin");
      pl.name = const_cast<char*>("Mitte");
      pl.postalcode = const_cast<char*>("10117");
      map_place_add(&pl, 0);
    }
  }
  // 80 cells further east is 15551, and 15551 / 80 = 194, hence the second file.
  add_way(9001, MWAY_highway, "", "A 10", {at(lon0 + 80, lat0, 0.0f, 0.5f), at(lon0 + 80, lat0, 1.0f, 0.5f)});
  // Must come before way 1003 is added again: space is superseded only when a block already on
  // disk is saved once more.
  if (!save_all()) return 1;
  // A second version of one block, so the file carries a superseded region.
  add_way(1003, MWAY_footway, "Uferweg", "", {at(lon0, lat0, 0.2f, 0.7f), at(lon0, lat0, 0.85f, 0.8f)}, {});
  if (!save_all()) return 1;
  map_clear();
  printf("map_fixture_writer: wrote %s\n", dir.c_str());
  return 0;
}
