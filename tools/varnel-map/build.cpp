// build: the OpenStreetMap import, varnel-map build INPUT... -o OUTDIR [-q].
#include <cstdio>
#include <cstring>
#include <vector>

#include "map/import/import.h"
#include "tools/varnel-map/commands.h"

int mapcmd_build(int argc, char** argv) {
  std::vector<const char*> inputs;
  const char* outdir = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-o") && i + 1 < argc) {
      outdir = argv[++i];
    } else if (!strcmp(argv[i], "-q")) {
      imp_quiet = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      fprintf(stderr, "varnel-map build: unknown option '%s'\n", argv[i]);
      return 2;
    } else {
      inputs.push_back(argv[i]);
    }
  }
  if (inputs.empty() || !outdir) {
    fprintf(stderr, "usage: varnel-map build INPUT... -o OUTDIR [-q]\n"
                    "  INPUT: OpenStreetMap data (.osm.pbf, .osm, .osm.bz2, .osm.gz)\n"
                    "  writes OUTDIR/varnel/map/mlon*lat*.mapdata and search.mapidx\n");
    return 2;
  }
  return import_build(inputs.data(), static_cast<int>(inputs.size()), outdir) == 0 ? 0 : 1;
}
