// map_save_probe DIR ILON:ILAT:NAME...: saves, for each argument, one POI (id 1)
// named NAME into the block of grid cell (ILON, ILAT) of the map in DIR, through
// the real add and save path, then saves everything. Exit 0 when every save
// succeeded; 1 with one line on stderr otherwise. The fault tests run it under
// injected I/O errors.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/config.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/map_file.h"
#include "map/records.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: map_save_probe DIR ILON:ILAT:NAME...\n");
    return 2;
  }
  snprintf(datapath, sizeof datapath, "%s/", argv[1]);
  snprintf(logpath, sizeof logpath, "%s/", argv[1]);
  // The store's log would only clutter the test's view of stderr.
  FILE* err = fdopen(dup(2), "w");
  if (!freopen("/dev/null", "w", stderr)) return 1;
  map_init();
  std::vector<std::string> names;
  for (int i = 2; i < argc; i++) {
    int ilon, ilat, used = 0;
    if (sscanf(argv[i], "%d:%d:%n", &ilon, &ilat, &used) != 2 || !used) {
      fprintf(err, "map_save_probe: bad argument '%s'\n", argv[i]);
      return 2;
    }
    names.push_back(argv[i] + used);
    map_poi p{};
    p.id = 1;
    p.lon = map_igeo2geo(ilon) + 0.5f / MAP_HASH_DEGFACTOR;
    p.lat = map_igeo2geo(ilat) + 0.5f / MAP_HASH_DEGFACTOR;
    p.name = names.back().data();
    map_poi_add(&p, 1);
  }
  if (map_save_all() < 0) {
    fprintf(err, "map_save_probe: saving failed: %s: %s\n", map_ls_lastfile, map_ls_lasterr);
    return 1;
  }
  map_clear();
  return 0;
}
