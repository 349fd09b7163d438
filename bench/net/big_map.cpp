// big_map OUTDIR LON LAT MB: writes one whole map file for the one-degree cell at
// LON LAT, about MB megabytes, every block holding a way of its own, through the
// map store's add and save path: a file that the download takes as a map of that
// cell, unlike random bytes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/config.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/map_file.h"
#include "map/records.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: big_map OUTDIR LON LAT MB\n");
    return 2;
  }
  snprintf(datapath, sizeof datapath, "%s/", argv[1]);
  snprintf(logpath, sizeof logpath, "%s/", argv[1]);
  const int lon = static_cast<int>(std::floor(atof(argv[2]))), lat = static_cast<int>(std::floor(atof(argv[3])));
  const double mb = atof(argv[4]);
  const int per_block = static_cast<int>(mb * 1048576 / (MAP_HASH_DEGFACTOR * MAP_HASH_DEGFACTOR) / 8);
  map_init();
  std::vector<map_pos> pts(per_block > 2 ? per_block : 2);
  uint64_t id = 1;
  for (int by = 0; by < MAP_HASH_DEGFACTOR; by++) {
    for (int bx = 0; bx < MAP_HASH_DEGFACTOR; bx++) {
      const float x0 = lon + (bx + 0.1f) / MAP_HASH_DEGFACTOR, y0 = lat + (by + 0.5f) / MAP_HASH_DEGFACTOR;
      for (size_t k = 0; k < pts.size(); k++)
        pts[k] = {x0 + 0.8f * k / pts.size() / MAP_HASH_DEGFACTOR, y0 + (k % 2) * 0.1f / MAP_HASH_DEGFACTOR};
      map_way w{};
      w.id = id++;
      w.type = MWAY_residential;
      w.p = pts.data();
      w.p_cnt = static_cast<int>(pts.size());
      map_way_add(&w, 0);
    }
    if (map_save_all() != 0) {
      fprintf(stderr, "big_map: saving failed: %s: %s\n", map_ls_lastfile, map_ls_lasterr);
      return 1;
    }
  }
  map_clear();
  return 0;
}
