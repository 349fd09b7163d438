// Why there is no route, in the words the status line and the tool show, and the
// map block the search could not read.
#include <unistd.h>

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

const char* route_unread_text(const rtdata* r) {
  if (!r->unread) return "";
  const int ilon = map_geo2igeo(r->unread_at.lon), ilat = map_geo2igeo(r->unread_at.lat);
  char path[CONFIG_PATHLEN * 2], name[64];
  map_ls_get_filename(path, sizeof path, ilon, ilat);
  map_ls_get_filename_only(name, sizeof name, ilon, ilat);
  if (access(path, F_OK) != 0)
    snprintf(unread_buf, sizeof unread_buf, "the map file %s is missing", name);
  else
    snprintf(unread_buf, sizeof unread_buf, "block %d,%d of the map file %s could not be read", ilon, ilat, name);
  return unread_buf;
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

void route_status_text(const rtdata* r, char* buf, int len) {
  const size_t n = static_cast<size_t>(len);
  switch (r->state) {
    case ROUTING_CALC:
      snprintf(buf, n, "calculating: %5.2g%% %g/%g", 100 - 100 * r->closest_distance / r->distance,
               r->closest_distance, r->distance);
      break;
    case ROUTING_OPTIMIZE: snprintf(buf, n, "optimizing:"); break;
    case ROUTING_ONWAY: snprintf(buf, n, "onway dist: %3.1fkm route: %3.1fkm", r->distance, r->remaining); break;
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
