// build: the OpenStreetMap import, varnel-map build INPUT... -o OUTDIR [-q|-v].
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/hooks.h"
#include "map/import/import.h"
#include "tools/varnel-map/commands.h"

namespace {

// A fatal error inside the map store during a build: the temporary tree goes and
// one line says why. The build's line replaces the tool's general one, and a
// failed build ends with status 1 whatever status the fatal path chose.
void build_fatal(int, const char* reason, void*) {
  imp_build_abort(reason);
  fflush(nullptr);
  _exit(1);
}

}  // namespace

int mapcmd_build(int argc, char** argv) {
  std::vector<const char*> inputs;
  const char* outdir = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-o") && i + 1 < argc) {
      outdir = argv[++i];
    } else if (!strcmp(argv[i], "-q")) {
      imp_quiet = true;
    } else if (!strcmp(argv[i], "-v") || !strcmp(argv[i], "--verbose")) {
      imp_verbose = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      fprintf(stderr, "varnel-map build: unknown option '%s'\n", argv[i]);
      return 2;
    } else {
      inputs.push_back(argv[i]);
    }
  }
  if (inputs.empty() || !outdir) {
    fprintf(stderr, "usage: varnel-map build INPUT... -o OUTDIR [-q|-v]\n"
                    "  INPUT: OpenStreetMap data (.osm.pbf, .osm, .osm.bz2, .osm.gz)\n"
                    "  writes OUTDIR/varnel/map/mlon*lat*.mapdata and search.mapidx\n");
    return 2;
  }
  fatal_hook_add(build_fatal, nullptr);
  const int r = import_build(inputs.data(), static_cast<int>(inputs.size()), outdir);
  fatal_hook_remove(build_fatal, nullptr);
  return r == 0 ? 0 : 1;
}
