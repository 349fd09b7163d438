// varnel-map: maintenance of map data (check, dump, defrag, build from OpenStreetMap).
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/file_replace.h"
#include "core/log.h"
#include "core/version.h"
#include "tools/varnel-map/commands.h"
#include "tools/varnel-map/tool_fatal.h"

namespace {

// The caller picks the stream: requested help goes to stdout, while a missing or unknown command
// puts the same text on stderr with status 2.
void usage(FILE* out) {
  fprintf(out,
          "usage: varnel-map COMMAND ...\n"
          "  check FILE|DIR...          validate .mapdata files; exit 1 on any problem\n"
          "  dump FILE [--json]         print every stored block in slot order\n"
          "  defrag DIR                 rewrite every .mapdata file of DIR without superseded space\n"
          "  build INPUT... -o OUTDIR   import OpenStreetMap data (.osm.pbf, .osm, .osm.bz2)\n"
          "  merge OUTDIR PART...       put the trees of build --cells parts together\n"
          "  fetch HOST[:PORT] ... -o DIR  download map files or the place index from a map server\n"
          "  index sort|search DIR ...  sort or search the place index of DIR\n"
          "  render DIR --lon LON --lat LAT --scale KM_PER_PX [--size WxH] -o VIEW.png [--labels FILE]\n"
          "                             draw one view of a map directory into a PNG\n"
          "  route DIR FROM_LON FROM_LAT TO_LON TO_LAT   route search on DIR's map files\n"
          "  --version                  print the version\n"
          "check, dump, defrag and route take -v to show the map store's debug log on stderr\n");
}

}  // namespace

// Matches argv[1] against a table of commands and returns the chosen command's own status.
int main(int argc, char** argv) {
  // Has to run before any command: it duplicates fd 2 as it stands now, and a quiet log later
  // points fd 2 at /dev/null, which would otherwise be what a fatal report gets back.
  tool_fatal_init();
  file_replace_stop_on_signals("varnel-map");
  starttime = time(nullptr);  // the -v log counts seconds since start, as the program's
  // Counts only as the sole argument; with anything after it, --version falls through to the table
  // and ends as an unknown command.
  if (argc == 2 && !strcmp(argv[1], "--version")) {
    printf("varnel-map %s\n", VARNEL_VERSION);
    return 0;
  }
  // The argc test comes first so that strcmp never sees the null argv[1] of a bare call.
  if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  struct {
    const char* name;
    int (*run)(int, char**);
  } const commands[] = {
      {"check", mapcmd_check}, {"dump", mapcmd_dump}, {"defrag", mapcmd_defrag}, {"build", mapcmd_build},
      {"merge", mapcmd_merge}, {"route", mapcmd_route},
      {"fetch", mapcmd_fetch}, {"index", mapcmd_index},
      {"render", mapcmd_render_exec},
  };
  // Shifts the arguments by one so the command name becomes argv[0]: "varnel-map merge out a b"
  // reaches mapcmd_merge with argc 4 and its operands from argv[1].
  for (const auto& c : commands)
    if (!strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
  fprintf(stderr, "varnel-map: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
