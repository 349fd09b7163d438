// build: the OpenStreetMap import.
#include <cstdio>

#include "tools/varnel-map/commands.h"

int mapcmd_build(int, char**) { fprintf(stderr, "varnel-map build: not available yet\n"); return 2; }
