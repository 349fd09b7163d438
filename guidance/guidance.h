// Turn-by-turn guidance: the steps of a route (what to do at each junction, onto
// which street, how far and how long until the next), made from the route chain
// and the map's geometry; the progress along them as the position moves; the
// spoken prompts. Reads the route and the map, neither of which knows it.
// Invariant: the steps of a route cover it end to end: their distances add up to
// the route's length, the first is "depart" and the last "arrive".
#pragma once

#include <cstdint>

#include "core/geo.h"
#include "map/records.h"

struct rtdata;

enum {
  GD_DEPART = 0,
  GD_CONTINUE,
  GD_SLIGHT_LEFT,
  GD_TURN_LEFT,
  GD_SHARP_LEFT,
  GD_SLIGHT_RIGHT,
  GD_TURN_RIGHT,
  GD_SHARP_RIGHT,
  GD_KEEP_LEFT,
  GD_KEEP_RIGHT,
  GD_UTURN,
  GD_ROUNDABOUT,
  GD_RAMP,
  GD_ARRIVE,
  GD_KINDS
};

// The manoeuvre's name in the tool's output ("turn-left", "keep-right", ...).
const char* gd_kind_name(int kind);

struct gd_step {
  int kind;                   // GD_*
  int exit;                   // roundabout: the exit to take (1 = first); 0 otherwise
  int side;                   // ramp and arrive: -1 left, 1 right, 0 straight on / unknown
  char name[MAP_W_NAMELEN];   // the street to take (may be empty)
  char ref[MAP_W_NAMELEN];    // its road reference (may be empty)
  map_pos pos;                // where the manoeuvre is
  float at_km;                // along the route from its start to the manoeuvre
  float at_s;                 // seconds of driving from the start to the manoeuvre
  float distance_km;          // from this manoeuvre to the next one
  float duration_s;           // driving time from this manoeuvre to the next one
  int path_index;             // the route's path point of the manoeuvre
  float bearing;              // depart: the heading at the start, degrees from north
  float in, out;              // junctions: the headings on arrival and on leaving
};

struct gd_steps {
  gd_step* step;  // owned (tracked allocator)
  int cnt;
  int max;
};

// Makes the steps of the route r (a route that was found: its chain and path are
// built) into *out, replacing what it held. 1 on success, 0 when r has no route
// or a way of it cannot be read (then out is empty).
int gd_build(const rtdata* r, gd_steps* out);
// Frees the steps' array; the record stays usable.
void gd_steps_free(gd_steps* s);

// Driving speed on a way in km/h; the one table routing's durations use too.
float gd_speed_kmh(const map_way* mw);

// The street as it is named in an instruction: "Name (Ref)", "Name", "Ref" or
// "the road".
void gd_street(const gd_step* s, char* out, int len);
// The instruction of a step, such as "Turn left onto Carrer Major".
void gd_instruction(const gd_step* s, char* out, int len);
// A distance as people say it: "800 m", "250 m", "50 m", "1.2 km", "now" (spoken:
// "800 metres", "1.2 kilometres").
void gd_distance_text(float km, int spoken, char* out, int len);
// The spoken prompt for a step at distance km ahead: "In 200 metres, turn left onto
// Carrer Major"; km below 0 gives the instruction alone.
void gd_prompt(const gd_step* s, float km, char* out, int len);
// The text spoken at the end of the route.
const char* gd_arrived_text();
// Chooses the prompts' language by its code ("en"); 0 when there is no table for
// it (English stays).
int gd_language(const char* code);

// One junction as the classifier sees it: the bearings (degrees from north) of the
// way in and out, and of the other ways a car may take there.
constexpr int GD_MAX_BRANCHES = 16;
struct gd_junction {
  float in;                          // heading on arrival
  float out;                         // heading on leaving along the route
  float other[GD_MAX_BRANCHES];      // headings of the other drivable branches
  int others;
  int same_road;                     // the name and ref do not change
  int ramp;                          // the way out is a ramp and the way in is not
};
// The manoeuvre at a junction (GD_CONTINUE to GD_RAMP), or -1 when there is none to
// say (the same road goes on without a choice that asks for it). *side gets the
// side of a ramp.
int gd_classify(const gd_junction* j, int* side);

// ---- Following the route ----

// The guidance of the current route: its steps and where the position is on them.
struct gd_state {
  gd_steps steps;
  int next;           // the step ahead of the position (1 .. cnt - 1), 0 when none
  float along_km;     // the position along the route
  float to_next_km;   // from the position to the next manoeuvre
  float remaining_km; // from the position to the destination
  float remaining_s;  // driving time left
  int generation;     // counts the step lists made (a re-route makes a new one)
  int arrived;        // the end of the route was reached
  // What the steps were made from, to see a new route.
  const rtdata* made_for;
  map_pos made_dest;       // the destination of the steps made last
  int made_cnt;
  float made_length;
  map_pos made_first;
};
extern gd_state guidance;

// Follows the route (call it with each fix, after routing took it, and before a
// frame): makes the steps when the route is new or was searched again, moves the
// next step forward, and says the prompts. speed_kmh: the fix's speed.
void guidance_update(float speed_kmh);
// Forgets the steps (no route).
void guidance_clear();

// ---- Spoken prompts ----

// Where the prompts go: speech-dispatcher by default; a test puts a recorder here.
// The function gets the text to say and must not block until it is spoken.
extern void (*guidance_say)(const char* text);
// On by default; voice=off in config.cfg silences the prompts.
extern int guidance_voice;
extern char guidance_voice_language[16];
// The prompt distances in metres at a speed: far and near.
void gd_prompt_distances(float speed_kmh, float* far_m, float* near_m);
// The speech-dispatcher output (the default guidance_say); without the service it
// logs once that there is no voice and says nothing.
void guidance_speechd_say(const char* text);
// Closes the speech-dispatcher connection.
void guidance_speechd_close();

struct config_key;
extern const config_key guidance_voice_key;
extern const config_key guidance_voice_language_key;
