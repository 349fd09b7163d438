// route: the navigator's own route search on a directory of map files, with FROM as
// the own position and TO as the destination; the last line of stdout is the result
// as one JSON object. Exit 0 found, 1 none, 2 bad usage (3: the result could not be
// written).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "gps/gps.h"
#include "map/block_cache.h"
#include "map/way_query.h"
#include "routing/route.h"
#include "tools/varnel-map/commands.h"
#include "tools/varnel-map/tool_log.h"

namespace {

// The tool's own messages; the store's and the search's log goes to stderr only
// with -v (tool_quiet_log).
FILE* rerr = stderr;


// Whether dir holds at least one map file.
bool has_map_files(const char* dir) {
  DIR* d = opendir(dir);
  // A directory that cannot be opened counts as one without map files.
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    int lon, lat, used = 0;
    // sscanf returns 2 as soon as both numbers are read, even if ".mapdata" does not follow. %n is
    // stored only after that suffix matched, so a nonzero used proves it, and the test for the
    // terminating null turns away longer names such as mlon8lat50.mapdata.tmp.
    if (sscanf(e->d_name, "mlon%dlat%d.mapdata%n", &lon, &lat, &used) == 2 && used && !e->d_name[used]) found = true;
  }
  closedir(d);
  return found;
}

// Decimal notation only: a sign, digits with a fraction, an exponent; strtod alone
// would also take hexadecimal (0x2a), inf, nan and leading blanks.
bool decimal(const char* p) {
  if (*p == '+' || *p == '-') p++;
  int digits = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); p++) digits++;
  if (*p == '.')
    for (p++; isdigit(static_cast<unsigned char>(*p)); p++) digits++;
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    while (isdigit(static_cast<unsigned char>(*p))) p++;
  }
  return !*p;
}

bool parse_deg(const char* s, double limit, float* out) {
  if (!decimal(s)) return false;
  char* end = nullptr;
  double v = strtod(s, &end);
  if (end == s || *end || !std::isfinite(v) || v < -limit || v > limit) return false;
  *out = static_cast<float>(v);
  return true;
}

int usage() {
  fprintf(rerr, "usage: varnel-map route [-v] [--steps] DIR FROM_LON FROM_LAT TO_LON TO_LAT\n"
                "  DIR: the directory with the .mapdata files; positions in decimal degrees\n"
                "  --steps: one JSON line per step of the guidance before the route's line\n");
  return 2;
}

// Why nothing was found, for the one line on stderr: the reason the window's status
// line gives.
void report_none(const rtdata* r) {
  const char* why = route_why_text(r);
  fprintf(rerr, "varnel-map route: %s\n", why[0] ? why : "no route");
}

void print_json(const rtdata* r, bool found) {
  printf("{\"found\":%s,\"length_km\":%.4f,\"duration_s\":%.1f,\"ways\":[", found ? "true" : "false",
         found ? r->length : 0.0, found ? r->duration : 0.0);
  for (int i = 0; found && i < r->route.cnt; i++)
    printf("%s{\"id\":%llu,\"subid\":%u}", i ? "," : "", static_cast<unsigned long long>(r->route.array[i].way.id),
           r->route.array[i].way.sid);
  printf("],\"points\":[");
  // A route has a start and an end: where they are one place, the point twice.
  const int n = !found ? 0 : r->path.cnt == 1 ? 2 : r->path.cnt;
  for (int i = 0; i < n; i++) {
    const map_pos p = r->path.p[i < r->path.cnt ? i : 0];
    printf("%s[%.6f,%.6f]", i ? "," : "", p.lon, p.lat);
  }
  printf("]}\n");
}

// Takes dir as the map data directory and starts the map store: true, or false
// with the line on stderr when dir is no directory of map files.
bool use_map_dir(const char* dir) {
  struct stat st;
  if (stat(dir, &st) || !S_ISDIR(st.st_mode)) {
    fprintf(rerr, "varnel-map route: %s is not a directory\n", dir);
    return false;
  }
  if (!has_map_files(dir)) {
    fprintf(rerr, "varnel-map route: no .mapdata files in %s (varnel-map build writes them to OUTDIR/varnel/map)\n",
            dir);
    return false;
  }
  size_t dl = strlen(dir);
  if (dl + 2 > sizeof datapath) {
    fprintf(rerr, "varnel-map route: directory name longer than %d characters\n", static_cast<int>(sizeof datapath) - 2);
    return false;
  }
  snprintf(datapath, sizeof datapath, "%s%s", dir, dir[dl - 1] == '/' ? "" : "/");
  snprintf(logpath, sizeof logpath, "/dev/null/");  // no logfile.txt anywhere
  map_init();
  return true;
}

}  // namespace

int mapcmd_route(int argc, char** argv) {
  bool verbose = false, steps = false;
  const char* args[5];
  int n = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-v") || !strcmp(argv[i], "--verbose")) {
      verbose = true;
    } else if (!strcmp(argv[i], "--steps")) {
      steps = true;
    } else if (n < 5) {
      args[n++] = argv[i];
    } else {
      n = 6;
      break;
    }
  }
  if (!verbose) rerr = tool_quiet_log();
  map_pos from, to;
  if (n != 5) return usage();
  if (!parse_deg(args[1], 180, &from.lon) || !parse_deg(args[2], 90, &from.lat) || !parse_deg(args[3], 180, &to.lon) ||
      !parse_deg(args[4], 90, &to.lat)) {
    fprintf(rerr, "varnel-map route: positions are decimal degrees: longitude -180..180, latitude -90..90\n");
    return usage();
  }
  if (!use_map_dir(args[0])) return 2;

  // The way under FROM, found as the GPS overlay finds it for a fix.
  uint64_t from_id = 0;
  uint16_t from_sid = 0;
  char name[MAP_W_NAMELEN] = "";
  map_way_findclosest(from, nullptr, 0, name, sizeof name, &from_id, &from_sid);

  auto t0 = std::chrono::steady_clock::now();
  rtdata* r = route_new(to);
  route_gps_fix(from, 1, from_id, from_sid);
  gps_data fix{};
  fix.lon = from.lon;
  fix.lat = from.lat;
  fix.valid = 1;
  while (r->state != ROUTING_NONE && r->state != ROUTING_ABORT && r->state != ROUTING_ONWAY) {
    route_loop_pass(r, 1, &fix);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  bool found = r->state == ROUTING_ONWAY;
  if (found)
    printf("route %.6f,%.6f -> %.6f,%.6f: %d ways, %.3f km, %d ways expanded in %.3f s\n", from.lon, from.lat, to.lon,
           to.lat, r->route.cnt, r->length, r->ways.cnt, secs);
  else
    report_none(r);
  if (found && r->unread) fprintf(rerr, "varnel-map route: %s: the route may take a detour\n", route_unread_text(r));
  if (found && steps && route_print_steps(r) != 0) {
    fprintf(rerr, "varnel-map route: the steps of the route could not be made (a way of it cannot be read)\n");
    found = false;
  }
  print_json(r, found);
  if (fflush(stdout) || ferror(stdout)) {
    fprintf(rerr, "varnel-map route: cannot write the result\n");
    return 3;
  }
  route_free(route);
  route = nullptr;
  map_clear();
  return found ? 0 : 1;
}
