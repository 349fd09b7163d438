// Why there is no route, in the words the status line and the tool show, and the
// map block the search could not read.
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "core/config.h"
#include "core/log.h"
#include "map/map_file.h"
#include "routing/route.h"
#include "routing/route_display.h"

namespace {

char unread_buf[256];
char why_buf[300];

}  // namespace

void route_map_unread(rtdata* r, map_pos at) {
  if (r->unread) return;
  r->unread = 1;
  r->unread_at = at;
  d_printf("route: the block at %f,%f could not be read: %s", at.lon, at.lat, route_unread_text(r));
}

namespace {

// What became of the block at (ilon, ilat) in its map file: 0 read or not stored
// (an empty cell), 1 the file is missing, 2 the file cannot be read, 3 the block is
// stored but damaged.
int block_state(int ilon, int ilat) {
  char path[CONFIG_PATHLEN * 2];
  map_ls_get_filename(path, sizeof path, ilon, ilat);
  if (access(path, F_OK) != 0) return 1;
  const map_lsstat* s = map_ls_statget(path);
  if (!s || s->r_fd < 0) return 2;
  const int nr = map_ls_slot(ilon, ilat);
  return nr >= 0 && nr < MAP_LS_INDEXCNT && s->r_bad[nr] ? 3 : 0;
}

}  // namespace

const char* route_unread_text(const rtdata* r) {
  if (!r->unread) return "";
  const int ilon = map_geo2igeo(r->unread_at.lon), ilat = map_geo2igeo(r->unread_at.lat);
  char name[64];
  map_ls_get_filename_only(name, sizeof name, ilon, ilat);
  switch (block_state(ilon, ilat)) {
    case 1: snprintf(unread_buf, sizeof unread_buf, "the map file %s is missing", name); break;
    case 2: snprintf(unread_buf, sizeof unread_buf, "the map file %s could not be read", name); break;
    default:
      snprintf(unread_buf, sizeof unread_buf, "block %d,%d of the map file %s could not be read", ilon, ilat, name);
  }
  return unread_buf;
}

void route_explain_abort(rtdata* r) {
  if (r->unread) return;
  // No road near an end: its map file or block may be what is missing.
  const bool pos = r->why == ROUTE_WHY_NOROAD_POS, dest = r->why == ROUTE_WHY_NOROAD_DEST;
  if (!pos && !dest) return;
  const map_pos at = pos ? r->pos : r->dest;
  if (block_state(map_geo2igeo(at.lon), map_geo2igeo(at.lat))) route_map_unread(r, at);
}

const char* route_why_text(const rtdata* r) {
  static const char* const texts[] = {"", "waiting for a GPS fix", "no road near the position",
                                      "no road near the destination",
                                      "no route: the destination cannot be reached by car"};
  const int why = r->why >= 0 && r->why <= ROUTE_WHY_UNREACHABLE ? r->why : ROUTE_WHY_NONE;
  if (why == ROUTE_WHY_NONE || why == ROUTE_WHY_NOFIX || !r->unread) return texts[why];
  snprintf(why_buf, sizeof why_buf, "no route: %s", route_unread_text(r));
  return why_buf;
}

void route_time_text(float seconds, char* buf, int len) {
  const size_t n = static_cast<size_t>(len);
  const long s = seconds > 0 && seconds < 1e7f ? std::lround(seconds) : 0;
  if (s < 60) {
    snprintf(buf, n, "%ld s", s);
  } else if (s < 3600 - 30) {
    snprintf(buf, n, "%ld min", (s + 30) / 60);
  } else {
    const long m = (s + 30) / 60;
    snprintf(buf, n, "%ld h %02ld min", m / 60, m % 60);
  }
}

void route_status_text(const rtdata* r, char* buf, int len) {
  const size_t n = static_cast<size_t>(len);
  switch (r->state) {
    case ROUTING_CALC:
      snprintf(buf, n, "calculating: %5.2g%% %g/%g", 100 - 100 * r->closest_distance / r->distance,
               r->closest_distance, r->distance);
      break;
    case ROUTING_OPTIMIZE: snprintf(buf, n, "optimizing:"); break;
    case ROUTING_ONWAY: {
      char left[32] = "";
      const float s = route_time_left(r);
      if (s >= 0) route_time_text(s, left, sizeof left);
      snprintf(buf, n, "onway dist: %3.1fkm route: %3.1fkm%s%s", r->distance, r->remaining, s >= 0 ? " " : "", left);
      break;
    }
    case ROUTING_ABORT:
      if (r->arrived) {
        snprintf(buf, n, "arrived");
        break;
      }
      [[fallthrough]];
    case ROUTING_INIT: {
      // The state, then why there is no route when there is a reason to tell.
      const char* why = route_why_text(r);
      snprintf(buf, n, "%s%s%s", r->state == ROUTING_INIT ? "init" : "abort", why[0] ? ": " : "", why);
      break;
    }
    default: snprintf(buf, n, "unknown state: %d", r->state); break;
  }
}
