// check, dump and defrag.
#include <cstdio>

#include "tools/varnel-map/commands.h"

int mapcmd_check(int, char**) { fprintf(stderr, "varnel-map check: not available yet\n"); return 2; }
int mapcmd_dump(int, char**) { fprintf(stderr, "varnel-map dump: not available yet\n"); return 2; }
int mapcmd_defrag(int, char**) { fprintf(stderr, "varnel-map defrag: not available yet\n"); return 2; }
