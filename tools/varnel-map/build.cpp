// build: the OpenStreetMap import, varnel-map build [--cells ...] [--index TYPE] [--memory MB] INPUT... -o OUTDIR.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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
  // imp_build_abort runs before the flush and the exit, because _exit ends the process at once
  // without atexit handlers, static destructors or stdio flushing. Anything still buffered has to
  // be pushed out by fflush(nullptr) first.
  imp_build_abort(reason);
  fflush(nullptr);
  _exit(1);
}

}  // namespace

// Options are written straight into the importer's globals (imp_index, imp_memory_mb, imp_cells,
// imp_quiet, imp_verbose), so they must be parsed before import_build, which receives only the
// inputs and the output directory. An option that lacks its values fails its own test and ends up
// reported as unknown, with status 2.
int mapcmd_build(int argc, char** argv) {
  std::vector<const char*> inputs;
  const char* outdir = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-o") && i + 1 < argc) {
      outdir = argv[++i];
    } else if (!strcmp(argv[i], "--index") && i + 1 < argc) {
      if (!imp_index_parse(argv[++i], &imp_index)) {
        fprintf(stderr, "varnel-map build: unknown index type '%s' (auto, memory, sparse_file_array, "
                        "sparse_mmap_array, dense_file_array, dense_mmap_array)\n", argv[i]);
        return 2;
      }
    } else if (!strcmp(argv[i], "--memory") && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long long mb = strtoull(argv[++i], &end, 10);
      // strtoull accepts a minus sign and wraps: -1 becomes 2^64-1, which the upper limit then
      // refuses. The same limit catches the clamped result of an overflow.
      if (!*argv[i] || *end || mb == 0 || mb > (1ull << 40)) {
        fprintf(stderr, "varnel-map build: --memory takes a size in MB, not '%s'\n", argv[i]);
        return 2;
      }
      imp_memory_mb = mb;
    } else if (!strcmp(argv[i], "--cells") && i + 4 < argc) {
      double c[4];
      for (double& v : c) {
        char* end = nullptr;
        v = strtod(argv[++i], &end);
        // A malformed number is turned into NAN instead of failing here, so one message after
        // imp_cells_of serves both bad syntax and bad ranges.
        if (end == argv[i] || *end) v = NAN;
      }
      if (!imp_cells_of(c[0], c[1], c[2], c[3], &imp_cells)) {
        fprintf(stderr, "varnel-map build: --cells takes LON0 LAT0 LON1 LAT1 in degrees (-180..180, -90..90)\n");
        return 2;
      }
    } else if (!strcmp(argv[i], "-q")) {
      imp_quiet = true;
    } else if (!strcmp(argv[i], "-v") || !strcmp(argv[i], "--verbose")) {
      // A lone "-" has no second character, so it passes the option test below and is taken as an
      // input.
      imp_verbose = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      fprintf(stderr, "varnel-map build: unknown option '%s'\n", argv[i]);
      return 2;
    } else {
      inputs.push_back(argv[i]);
    }
  }
  if (inputs.empty() || !outdir) {
    fprintf(stderr, "usage: varnel-map build [--cells LON0 LAT0 LON1 LAT1] [--index TYPE] [--memory MB] INPUT... -o OUTDIR [-q|-v]\n"
                    "  INPUT: OpenStreetMap data (.osm.pbf, .osm, .osm.bz2, .osm.gz)\n"
                    "  --index: where node locations go: auto (default), memory, sparse_file_array,\n"
                    "    sparse_mmap_array, dense_file_array, dense_mmap_array\n"
                    "  --cells: only the one-degree cells the rectangle touches (parts for varnel-map merge)\n"
                    "  --memory: the memory the build may use (default: half of the machine's)\n"
                    "  writes OUTDIR/varnel/map/mlon*lat*.mapdata and search.mapidx\n");
    return 2;
  }
  // The hook covers only import_build; removal names the same function and argument pair as
  // registration.
  fatal_hook_add(build_fatal, nullptr);
  const int r = import_build(inputs.data(), static_cast<int>(inputs.size()), outdir);
  fatal_hook_remove(build_fatal, nullptr);
  return r == 0 ? 0 : 1;
}
