// The pieces of guidance that its files share: headings, the branches of a
// junction and the roundabout ring. Not for other modules.
#pragma once

#include <cstdint>

#include "guidance/guidance.h"

constexpr float GD_LOOK_KM = 0.025f;  // headings are measured over this much road

// One way out of a junction.
struct gd_branch {
  float bearing;  // degrees from north
  uint64_t id;
  uint16_t sid;
  bool drivable;  // a car may take it in this direction
};

// The ways of a roundabout, in driving order from the way it was found from.
constexpr int GD_RING_MAX = 32;
struct gd_ring {
  uint64_t id[GD_RING_MAX];
  uint16_t sid[GD_RING_MAX];
  int cnt;
};

// Heading from a to b in degrees from north, clockwise, 0 to 360.
float gd_bearing(map_pos a, map_pos b);
// The turn from heading in to heading out, -180 (left) to 180 (right).
float gd_turn(float in, float out);
// The position km along the polyline p from point k, towards higher (dir 1) or
// lower (-1) points; its last point when it is shorter.
map_pos gd_walk(const map_pos* p, int cnt, int k, int dir, float km);
// One-way for a car: bit 0x01 set and 0x04 clear.
bool gd_oneway(const map_way* w);
// A road a car may take (not a path, track, service road or a way closed to cars).
bool gd_drivable(const map_way* w);
// A motorway, trunk or other link road.
bool gd_is_link(const map_way* w);
// The ways out of the junction at j of way a (a's own included), each direction
// once; returns how many were put into b (at most GD_MAX_BRANCHES).
int gd_branches_at(const map_way* a, map_pos j, gd_branch* b);
// Whether b is part of a roundabout; *r gets its ways.
bool gd_ring_of(const map_way* b, gd_ring* r);
bool gd_ring_has(const gd_ring* r, uint64_t id, uint16_t sid);
// Length of the whole way.
float gd_way_km(const map_way* w);
