// The route as a GPX 1.1 route: one <rtept> per point of its polyline, in travel
// order, written through the GPX writer of the track export.
#include <cstdio>

#include "core/file_replace.h"
#include "core/log.h"
#include "gps/gpx.h"
#include "routing/route.h"

namespace {

void put_route(file_replace* f, const void* arg) {
  const auto* r = static_cast<const rtdata*>(arg);
  char name[MAP_W_NAMELEN + 16], lon[32];
  snprintf(name, sizeof name, r->dest_way_name[0] ? "Route to %s" : "Route", r->dest_way_name);
  file_replace_printf(f, "    <rte><name>");
  gpx_put_text(f, name);
  file_replace_printf(f, "</name>\n");
  for (int i = 0; i < r->path.cnt; i++)
    file_replace_printf(f, "      <rtept lat=\"%f\" lon=\"%s\"/>\n", static_cast<double>(r->path.p[i].lat),
                        gpx_lon(r->path.p[i].lon, lon, sizeof lon));
  file_replace_printf(f, "    </rte>\n");
}

}  // namespace

int route_has_path(const rtdata* r) {
  return r && r->path.cnt > 0 && (r->state == ROUTING_ONWAY || (r->state == ROUTING_ABORT && r->arrived));
}

int route_export_gpx(const rtdata* r, const char* filename) {
  if (!route_has_path(r)) return -1;
  const int rc = gpx_write(filename, put_route, r);
  if (rc != 0) d_printf("route save to %s failed: %s", filename, file_replace_error());
  return rc;
}
