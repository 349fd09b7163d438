// varnel-map: maintenance of map data (check, dump, defrag, build from OpenStreetMap).
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/hooks.h"
#include "tools/varnel-map/commands.h"

namespace {

// The terminal's stderr as it was at start; subcommands may send fd 2 elsewhere.
int tool_stderr = -1;

// A fatal error: stderr back (also after -q) and one line saying why. A subcommand
// that leaves temporary output adds its own hook to remove it.
void tool_fatal(int status, const char* reason, void*) {
  if (tool_stderr >= 0) dup2(tool_stderr, 2);
  fprintf(stderr, "varnel-map: fatal: %s\n", reason[0] ? reason : "internal error");
}

void usage(FILE* out) {
  fprintf(out,
          "usage: varnel-map COMMAND ...\n"
          "  check FILE|DIR...          validate .mapdata files; exit 1 on any problem\n"
          "  dump FILE [--json]         print every stored block in slot order\n"
          "  defrag DIR                 rewrite every .mapdata file of DIR without superseded space\n"
          "  build INPUT... -o OUTDIR   import OpenStreetMap data (.osm.pbf, .osm, .osm.bz2)\n"
          "  fetch HOST[:PORT] ... -o DIR  download map files or the place index from a map server\n"
          "  index sort|search DIR ...  sort or search the place index of DIR\n"
          "  render DIR --lon LON --lat LAT --scale KM_PER_PX [--size WxH] -o VIEW.png [--labels FILE]\n"
          "                             draw one view of a map directory into a PNG\n"
          "  route DIR FROM_LON FROM_LAT TO_LON TO_LAT   route search on DIR's map files\n"
          "check, dump, defrag and route take -v to show the map store's debug log on stderr\n");
}

}  // namespace

int main(int argc, char** argv) {
  tool_stderr = dup(2);
  fatal_hook_add(tool_fatal, nullptr);
  if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  struct {
    const char* name;
    int (*run)(int, char**);
  } const commands[] = {
      {"check", mapcmd_check}, {"dump", mapcmd_dump}, {"defrag", mapcmd_defrag}, {"build", mapcmd_build},
      {"route", mapcmd_route},
      {"fetch", mapcmd_fetch}, {"index", mapcmd_index},
#ifdef VARNEL_MAP_RENDER
      {"render", mapcmd_render},
#endif
  };
  for (const auto& c : commands)
    if (!strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
  fprintf(stderr, "varnel-map: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
