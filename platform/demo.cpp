// First start on the installed demo. Nothing is written here: the keys set go to
// config.cfg at the end of the run like any other change, so the next start goes
// on with the demo until the user chooses a map of their own.
#include "platform/demo.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/log.h"

int shell_demo_dir(const char* exe, char* out, int len) {
  if (!exe || !exe[0]) return 0;
  std::string dir(exe);
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return 0;
  dir.resize(slash);  // .../bin
  char real[PATH_MAX];
  if (!realpath((dir + "/../share/varnel/demo").c_str(), real)) return 0;
  std::string demo = std::string(real) + "/";
  struct stat st;
  if (stat((demo + "map/").c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || stat((demo + "demo.cfg").c_str(), &st) != 0)
    return 0;
  if (static_cast<int>(demo.size()) >= len) return 0;
  snprintf(out, static_cast<size_t>(len), "%s", demo.c_str());
  return 1;
}

namespace {

// The view keys of demo.cfg (key=value lines); other keys are not taken from it.
void apply_view(const char* file) {
  FILE* f = fopen(file, "r");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof(line), f)) {
    line[strcspn(line, "\r\n")] = 0;
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    if (!strcmp(line, "view_lon") || !strcmp(line, "view_lat") || !strcmp(line, "view_scale")) config_set(line, eq + 1);
  }
  fclose(f);
}

}  // namespace

int shell_demo_setup(int first, const char* demo_dir) {
  if (!first || !demo_dir || !demo_dir[0]) return 0;
  std::string d(demo_dir);
  if (d.size() + 32 > CONFIG_PATHLEN) {  // the data path must fit whole
    d_printf("demo: %s is too long a path for the data directory", demo_dir);
    return 0;
  }
  config_set("datapath", (d + "map/").c_str());
  apply_view((d + "demo.cfg").c_str());
  config_set("gps_device", ("file:" + d + "varnel-demo.nmea").c_str());
  d_printf("demo: first start, the map and drive of %s", demo_dir);
  return 1;
}
