// Following the route: the steps are made when a route is found (and again when it
// is searched again), the next step moves forward as the position goes along the
// route, and each prompt is said once, at distances that grow with the speed.
// Invariant: guidance.next only moves forward on one list of steps.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/log.h"
#include "guidance/guidance.h"
#include "routing/route.h"

gd_state guidance;
void (*guidance_say)(const char* text) = guidance_speechd_say;
int guidance_voice = 1;
char guidance_voice_language[16] = "en";

namespace {

constexpr float ARRIVE_KM = 0.030f;  // the end of the route is reached this close
constexpr float PASSED_KM = 0.005f;  // a manoeuvre this close behind is done

int said_step = -1;  // the step whose prompts were said, and how far: 1 far, 2 near
int said_level = 0;

void say(const char* text) {
  d_printf("guidance: \"%s\"", text);
  if (guidance_voice && guidance_say) guidance_say(text);
}

bool route_is_new(const rtdata* r) {
  const gd_state& g = guidance;
  return g.made_for != r || g.made_cnt != r->path.cnt || g.made_length != r->length ||
         memcmp(&g.made_first, &r->path.p[0], sizeof g.made_first) != 0;
}

void make_steps(const rtdata* r) {
  gd_state& g = guidance;
  // The same destination as before: searched again on the way.
  const bool searched_again = !memcmp(&g.made_dest, &r->dest, sizeof r->dest);
  g.made_dest = r->dest;
  g.made_for = r;
  g.made_cnt = r->path.cnt;
  g.made_length = r->length;
  g.made_first = r->path.p[0];
  g.generation++;
  g.arrived = 0;
  g.next = 0;
  said_step = -1;
  said_level = 0;
  if (!gd_build(r, &g.steps) || g.steps.cnt < 2) return;
  g.next = 1;
  d_printf("guidance: %d steps over %.3f km", g.steps.cnt, r->length);
  if (searched_again) return;  // on the way already: the next prompt follows
  char text[256];
  gd_instruction(&g.steps.step[0], text, sizeof text);
  say(text);
}

// Where the position is on the steps, from the length of the route still to go.
void locate(const rtdata* r) {
  gd_state& g = guidance;
  const gd_steps& s = g.steps;
  g.remaining_km = r->remaining < 0 ? 0 : r->remaining;
  g.along_km = r->length - g.remaining_km;
  while (g.next + 1 < s.cnt && s.step[g.next].at_km < g.along_km + PASSED_KM) g.next++;
  const gd_step& n = s.step[g.next];
  const gd_step& prev = s.step[g.next - 1];
  g.to_next_km = n.at_km - g.along_km;
  if (g.to_next_km < 0) g.to_next_km = 0;
  // The time to the next step at the pace of the step before it, then the rest.
  const float pace = prev.distance_km > 0 ? prev.duration_s / prev.distance_km : 0;
  g.remaining_s = g.to_next_km * pace + (s.step[s.cnt - 1].at_s - n.at_s);
}

void arrive() {
  gd_state& g = guidance;
  if (g.arrived) return;
  g.arrived = 1;
  g.to_next_km = g.remaining_km = g.remaining_s = 0;
  if (g.steps.cnt) g.next = g.steps.cnt - 1;
  say(gd_arrived_text());
}

void prompts(float speed_kmh) {
  gd_state& g = guidance;
  const gd_step& n = g.steps.step[g.next];
  if (n.kind == GD_ARRIVE) {
    if (g.to_next_km <= ARRIVE_KM) arrive();
    return;
  }
  float far_m, near_m;
  gd_prompt_distances(speed_kmh, &far_m, &near_m);
  const float m = g.to_next_km * 1000.0f;
  const int level = m <= near_m ? 2 : m <= far_m ? 1 : 0;
  if (said_step != g.next) {
    said_step = g.next;
    said_level = 0;
  }
  if (level <= said_level) return;
  said_level = level;
  char text[320];
  gd_prompt(&n, level == 2 ? -1.0f : g.to_next_km, text, sizeof text);
  say(text);
}

}  // namespace

void gd_prompt_distances(float speed_kmh, float* far_m, float* near_m) {
  if (!(speed_kmh >= 60)) {  // in town, and without a speed
    *far_m = 200;
    *near_m = 30;
  } else if (speed_kmh < 100) {
    *far_m = 600;
    *near_m = 120;
  } else {
    *far_m = 2000;
    *near_m = 400;
  }
}

void guidance_clear() {
  gd_steps_free(&guidance.steps);
  guidance.next = 0;
  guidance.made_for = nullptr;
  guidance.made_dest = map_pos{-999, -999};  // a new destination follows
  guidance.arrived = 0;
}

void guidance_update(float speed_kmh) {
  const rtdata* r = route;
  gd_state& g = guidance;
  if (!r || r->state != ROUTING_ONWAY) {
    // The route ended beside its destination: arrived (once).
    const bool near_end = g.remaining_km <= 2 * ARRIVE_KM || (r && r->distance <= 2 * ARRIVE_KM);
    if (g.steps.cnt && !g.arrived && near_end) arrive();
    if (r && r->state != ROUTING_ONWAY && r->state != ROUTING_ABORT && r->state != ROUTING_NONE) {
      g.steps.cnt = 0;  // searching (again): the old steps no longer hold
      g.made_for = nullptr;
    }
    return;
  }
  if (r->path.cnt < 1) return;
  if (route_is_new(r)) make_steps(r);
  if (g.steps.cnt < 2 || g.arrived) return;
  locate(r);
  prompts(speed_kmh);
}

namespace {

int parse_voice(const char* v) {
  if (!strcmp(v, "on") || !strcmp(v, "1")) {
    guidance_voice = 1;
  } else if (!strcmp(v, "off") || !strcmp(v, "0")) {
    guidance_voice = 0;
  } else {
    return -1;
  }
  return 0;
}

void print_voice(char* out, int len) { snprintf(out, static_cast<size_t>(len), "%s", guidance_voice ? "on" : "off"); }

int parse_language(const char* v) {
  if (strlen(v) >= sizeof guidance_voice_language) return -1;
  snprintf(guidance_voice_language, sizeof guidance_voice_language, "%s", v);
  if (!gd_language(v)) d_printf("guidance: no prompts in language '%s', English is used", v);
  return 0;
}

void print_language(char* out, int len) { snprintf(out, static_cast<size_t>(len), "%s", guidance_voice_language); }

}  // namespace

const config_key guidance_voice_key = {"voice", "on", parse_voice, print_voice};
const config_key guidance_voice_language_key = {"voice_language", "en", parse_language, print_language};
