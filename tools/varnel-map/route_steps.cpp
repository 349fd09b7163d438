// route --steps: one JSON line per step of the route's guidance, before the
// route's own line.
#include <cstdio>

#include "guidance/guidance.h"
#include "tools/varnel-map/commands.h"

namespace {

// A JSON string: quotes, backslashes and control characters escaped; the bytes of
// UTF-8 names pass unchanged.
void json_string(const char* s) {
  putchar('"');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++) {
    if (*p == '"' || *p == '\\')
      printf("\\%c", *p);
    else if (*p < 0x20)
      printf("\\u%04x", *p);
    else
      putchar(*p);
  }
  putchar('"');
}

}  // namespace

int route_print_steps(const rtdata* r) {
  gd_steps steps{};
  if (!gd_build(r, &steps)) return -1;
  for (int i = 0; i < steps.cnt; i++) {
    const gd_step& s = steps.step[i];
    char text[320];
    gd_instruction(&s, text, sizeof text);
    printf("{\"step\":%d,\"maneuver\":\"%s\",\"exit\":", i + 1, gd_kind_name(s.kind));
    if (s.kind == GD_ROUNDABOUT && s.exit > 0)
      printf("%d", s.exit);
    else
      printf("null");
    printf(",\"name\":");
    json_string(s.name);
    printf(",\"ref\":");
    json_string(s.ref);
    printf(",\"distance_m\":%.1f,\"duration_s\":%.1f,\"lon\":%.6f,\"lat\":%.6f,\"instruction\":",
           s.distance_km * 1000.0, static_cast<double>(s.duration_s), s.pos.lon, s.pos.lat);
    json_string(text);
    printf("}\n");
  }
  gd_steps_free(&steps);
  return 0;
}
