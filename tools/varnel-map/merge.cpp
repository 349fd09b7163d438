// merge: parts built with build --cells put together, varnel-map merge OUTDIR PART...
#include <cstdio>
#include <cstring>
#include <vector>

#include "map/import/import.h"
#include "tools/varnel-map/commands.h"

// Separates -q from the paths, wherever it stands, then passes the first path as the destination
// and the rest as parts to import_merge. A lone "-" counts as a path.
int mapcmd_merge(int argc, char** argv) {
  std::vector<const char*> args;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-q")) {
      imp_quiet = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      fprintf(stderr, "varnel-map merge: unknown option '%s'\n", argv[i]);
      return 2;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() < 2) {
    fprintf(stderr, "usage: varnel-map merge [-q] OUTDIR PART...\n"
                    "  PART: an OUTDIR of varnel-map build --cells; writes OUTDIR/varnel/map\n");
    return 2;
  }
  // For OUT A B the count passed is 2; any nonzero result becomes status 1.
  return import_merge(args[0], args.data() + 1, static_cast<int>(args.size()) - 1) == 0 ? 0 : 1;
}
