// The words of guidance: one table per language holds every text, so another
// language is another table. Instructions are built from the table's patterns with
// the street ("Name (Ref)", or the table's word for a road without either).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "guidance/guidance.h"

namespace {

// Turns a route step and a distance into text for display or speech. gd_prompt is the outermost
// call: it takes the instruction from gd_instruction, which takes the street from gd_street, and
// puts the wording of gd_distance_text in front. They all read the table that tx points to, so
// gd_language affects later calls, not text already written. The patterns serve as printf formats,
// so a new table must keep the number and order of their placeholders.
struct gd_texts {
  const char* code;
  // Indexed by the GD_ kinds, so the order is fixed. Depart takes the compass word and then the
  // street; the plain roundabout and arrive texts take no argument.
  const char* kind[GD_KINDS];   // "%s" is the street
  const char* roundabout_exit;  // "%s" the ordinal, "%s" the street
  const char* ramp_side[2];     // on the left, on the right: "%s" the street
  const char* arrive_side[2];
  const char* compass[8];       // N, NE, ... for depart's "%s" before the street
  const char* ordinal[10];      // 1st .. 10th
  const char* the_road;
  const char* now;
  const char* in_distance;      // "%s" distance, "%s" the instruction (first letter lowered)
  const char* metres[2];        // shown, spoken: "%d"
  const char* kilometres[2];    // "%s" with one decimal or none
  const char* arrived;
};

const gd_texts english = {
    "en",
    {"Head %s on %s", "Continue onto %s", "Turn slightly left onto %s", "Turn left onto %s",
     "Turn sharp left onto %s", "Turn slightly right onto %s", "Turn right onto %s", "Turn sharp right onto %s",
     "Keep left onto %s", "Keep right onto %s", "Make a U-turn onto %s", "Enter the roundabout",
     "Take the ramp onto %s", "You have arrived"},
    "At the roundabout, take the %s exit onto %s",
    {"Take the ramp on the left onto %s", "Take the ramp on the right onto %s"},
    {"You have arrived; the destination is on the left", "You have arrived; the destination is on the right"},
    {"north", "northeast", "east", "southeast", "south", "southwest", "west", "northwest"},
    {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th", "10th"},
    "the road",
    "now",
    "In %s, %s",
    {"%d m", "%d metres"},
    {"%s km", "%s kilometres"},
    "You have arrived",
};

const gd_texts* const languages[] = {&english};
const gd_texts* tx = &english;

const char* const kind_names[GD_KINDS] = {
    "depart",     "continue",  "slight-left", "turn-left", "sharp-left", "slight-right", "turn-right",
    "sharp-right", "keep-left", "keep-right", "uturn",     "roundabout", "ramp",         "arrive"};

}  // namespace

const char* gd_kind_name(int kind) { return kind >= 0 && kind < GD_KINDS ? kind_names[kind] : "?"; }

// An unknown code selects English and returns 0, so tx points to a usable table either way.
int gd_language(const char* code) {
  for (const gd_texts* t : languages)
    if (!strcmp(t->code, code)) {
      tx = t;
      return 1;
    }
  tx = &english;
  return 0;
}

const char* gd_arrived_text() { return tx->arrived; }

void gd_street(const gd_step* s, char* out, int len) {
  const size_t n = static_cast<size_t>(len);
  if (s->name[0] && s->ref[0])
    snprintf(out, n, "%s (%s)", s->name, s->ref);
  else if (s->name[0] || s->ref[0])
    snprintf(out, n, "%s", s->name[0] ? s->name : s->ref);
  else
    snprintf(out, n, "%s", tx->the_road);
}

void gd_instruction(const gd_step* s, char* out, int len) {
  const size_t n = static_cast<size_t>(len);
  char street[2 * MAP_W_NAMELEN + 4];
  gd_street(s, street, sizeof street);
  switch (s->kind) {
    case GD_DEPART: {
      // Each compass point covers 45 degrees centred on its direction. Bearing 350 gives 372.5 /
      // 45, floored to 8, and & 7 wraps that to 0, north; -30 floors to -1 and wraps to 7,
      // northwest.
      const int o = static_cast<int>(std::floor((s->bearing + 22.5f) / 45.0f)) & 7;
      snprintf(out, n, tx->kind[GD_DEPART], tx->compass[o], street);
      break;
    }
    case GD_ROUNDABOUT:
      if (s->exit > 0)
        snprintf(out, n, tx->roundabout_exit, tx->ordinal[s->exit <= 10 ? s->exit - 1 : 9], street);
      else
        snprintf(out, n, "%s", tx->kind[GD_ROUNDABOUT]);
      break;
    case GD_RAMP:
      // Side 0 means no known side and takes the plain pattern; otherwise a negative side picks
      // entry 0, left, and a positive one entry 1, right.
      snprintf(out, n, s->side ? tx->ramp_side[s->side > 0] : tx->kind[GD_RAMP], street);
      break;
    case GD_ARRIVE: snprintf(out, n, "%s", s->side ? tx->arrive_side[s->side > 0] : tx->kind[GD_ARRIVE]); break;
    // A kind outside the table is worded as continue, which keeps the index in range.
    default: snprintf(out, n, tx->kind[s->kind >= 0 && s->kind < GD_KINDS ? s->kind : GD_CONTINUE], street); break;
  }
}

void gd_distance_text(float km, int spoken, char* out, int len) {
  const size_t n = static_cast<size_t>(len);
  const int k = spoken ? 1 : 0;
  const float m = km * 1000.0f;
  if (m < 20) {
    snprintf(out, n, "%s", tx->now);
  } else if (m < 950) {
    // Steps widen with distance: 130 m is 2.6 steps of 50, rounded to 3, giving 150.
    const int step = m < 100 ? 10 : m < 300 ? 50 : 100;
    snprintf(out, n, tx->metres[k], static_cast<int>(std::lround(m / step)) * step);
  } else {
    char num[16];
    // From 9.95 on, one decimal would round to "10.0", so whole kilometres take over.
    if (km < 9.95f)
      snprintf(num, sizeof num, "%.1f", km);
    else
      snprintf(num, sizeof num, "%d", static_cast<int>(std::lround(km)));
    if (!strcmp(num, "1.0")) snprintf(num, sizeof num, "1");
    snprintf(out, n, tx->kilometres[k], num);
  }
}

void gd_prompt(const gd_step* s, float km, char* out, int len) {
  char what[256];
  gd_instruction(s, what, sizeof what);
  // The same 20 m limit at which gd_distance_text says "now", which would not fit the "In %s"
  // pattern.
  if (km < 0.020f) {
    snprintf(out, static_cast<size_t>(len), "%s", what);
    return;
  }
  char dist[64];
  gd_distance_text(km, 1, dist, sizeof dist);
  // The instruction now follows a comma; only ASCII capitals are lowered, other bytes stay.
  if (what[0] >= 'A' && what[0] <= 'Z') what[0] = static_cast<char>(what[0] - 'A' + 'a');
  snprintf(out, static_cast<size_t>(len), tx->in_distance, dist, what);
}
