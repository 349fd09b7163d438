// varnel-map-render: the render command of varnel-map, the only map tool that
// loads Qt; `varnel-map render ARGS` runs it as `varnel-map-render ARGS`.
#include <cstdio>
#include <cstring>

#include "core/version.h"
#include "tools/varnel-map/commands.h"
#include "tools/varnel-map/tool_fatal.h"

int main(int argc, char** argv) {
  tool_fatal_init();
  if (argc == 2 && !strcmp(argv[1], "--version")) {
    printf("varnel-map-render %s\n", VARNEL_VERSION);
    return 0;
  }
  return mapcmd_render(argc, argv);
}
