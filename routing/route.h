// The route search: the quickest route a car may drive, found by an A* search over
// the junction graph, backwards from the destination's place to the position's, with
// the waiting items in three stacks by road class. route_start runs the search loop
// and does not return while a route is active; everything else runs inside its
// message pump.
#pragma once

#include <cstdint>

#include "core/geo.h"
#include "routing/route_list.h"

struct gps_data;
struct map_way;

// Way under the own position as the GPS overlay last reported it (0: none). The
// search takes it as its goal.
extern uint64_t route_gps_way_id;
extern uint16_t route_gps_way_sid;

// Why there is no route (rtdata.why), each with its text for the status line and
// for the tool's stderr.
enum {
  ROUTE_WHY_NONE = 0,
  ROUTE_WHY_NOFIX,        // "waiting for a GPS fix"
  ROUTE_WHY_NOROAD_POS,   // "no road near the position"
  ROUTE_WHY_NOROAD_DEST,  // "no road near the destination"
  ROUTE_WHY_UNREACHABLE,  // "no route: the destination cannot be reached by car"
};
// The text of r's reason, or "" for none. A block the search could not read takes
// the place of any reason but waiting: it names the map file and, when the file is
// there, the block. The text stays valid until the next call.
const char* route_why_text(const rtdata* r);
// The search needed the block at `at` (a way a junction names, the block of an end)
// and could not read it. Keeps the first one. Can't fail.
void route_map_unread(rtdata* r, map_pos at);
// A search that ended without a road near an end looks at that end's block: when
// its map file is missing or unreadable, or the block damaged, that becomes the
// reason (route_map_unread). The loop calls it once a search aborts.
void route_explain_abort(rtdata* r);
// The sentence about r's unread block ("the map file ... is missing", ...), "" when
// there is none. Same lifetime as route_why_text's.
const char* route_unread_text(const rtdata* r);

// Starts a search to dest and runs its loop until the route is stopped or the search
// fails. Returns at once when a route_start is already running.
void route_start(map_pos dest);
// Ends a running route; the state and its lists stay for the display until the next
// start. Safe to call when none runs.
void route_stop();

// Replaces the routing state by a new one for dest: the destination's way looked up,
// state ROUTING_INIT. route_start's preparation; the tool uses it without the loop.
rtdata* route_new(map_pos dest);
// One pass of the search loop. running: the GPS runs (failed counts too); fix: its
// current fix, may be null.
void route_loop_pass(rtdata* r, int running, const gps_data* fix);

// The destination's end: the nearest place on a way a car may use (dest_end and the
// dest_way_* fields), or why ROUTE_WHY_NOROAD_DEST when there is none.
void route_take_dest(rtdata* r);
// One search step.
void route_calc(rtdata* r);
// The next work item out of the stacks: 1 and *rtw filled, or 0 when there is none.
int route_popstack(rtdata* r, rtway* rtw);
// Expands one item: 1 when its way was expanded, 0 when it is missing or of a type
// that is never expanded.
int route_checkway(rtdata* r, rtway* rtw);
// Distances, priority and counters of the new item rtwnew on mwnew, reached from rtw
// on mw (its time2dest set): the priority is time2dest plus the least time the rest
// to the position can take. Returns 1.
int route_calc_way(rtdata* r, const rtway* rtw, const map_way* mw, rtway* rtwnew, const map_way* mwnew);
// Builds the route from the goal item back to the destination's item.
void route_optimize(rtdata* r);
// The step of ROUTING_ONWAY.
void route_onway(rtdata* r);

// 1 when r is a route on the way (or one that arrived) with its polyline: something
// Save Route can write.
int route_has_path(const rtdata* r);
// Writes r's polyline as a GPX 1.1 route (<rte>, one <rtept> per point) to filename
// through the file replacement. 0; -1 when r has no path (nothing written) or the
// write failed (logged, reason in file_replace_error(); the old file stays).
int route_export_gpx(const rtdata* r, const char* filename);

// The way id:sid in the block at pos (loaded from file when needed), or null.
map_way* route_way_find(map_pos pos, uint64_t id, uint16_t sid);

// The GPS overlay calls this for every fix it takes over, with the way it found under
// the position. On a route, a valid fix updates the length still to go; ten valid
// fixes in a row off the route's ways start the search again from the position.
void route_gps_fix(map_pos pos, int valid, uint64_t way_id, uint16_t way_sid);
// Fixes in a row off the route before the search starts again.
constexpr int ROUTE_OFFROUTE_FIXES = 10;
// Arrival: a position this near the destination or its place on the route's end.
constexpr float ROUTE_ARRIVE_KM = 0.030f;
constexpr float ROUTE_PASSED_KM = 0.001f;  // what remains once that place is passed
// Ends a route on the way when the valid fix at pos arrives: within ROUTE_ARRIVE_KM
// of the destination or of the route's last point, or past the destination's place
// while on the destination's way (on_item: the route item of the fix's way, -1 when
// none). Then the state is ROUTING_ABORT with `arrived` set, and a notice says
// "Arrived". Can't fail.
void route_check_arrival(rtdata* r, map_pos pos, int on_item);
// Seconds of driving left along the route from where `remaining` places the
// position, by the path's times; -1 without a path.
float route_time_left(const rtdata* r);

// --- the car: speeds, the ways it may use, the ends of a route (route_car.cpp) ---

// km/h a car is taken to drive on the way: one table by way type and road class
// (doc/routing.md). Never 0.
float route_speed_kmh(const map_way* mw);
// Seconds to drive km on mw.
float route_seconds(const map_way* mw, float km);
// The top speed of the table: what the search's estimate of the time still to go
// divides by, so that the estimate is never above the time of any route.
constexpr float ROUTE_SPEED_MAX_KMH = 120;

// One-way for routing: bit 0x01 set and 0x04 (which lifts it) clear.
bool route_oneway(const map_way* mw);
// A way that ends where it starts (a roundabout stored as one piece): its closing
// point joins its last point to its first.
bool route_closed(const map_way* mw);

// How a car may use a way: never (foot, cycle and rail ways, construction), only as
// the first or the last way of a route (closed to cars, service roads, tracks,
// bridleways), or throughout.
enum { ROUTE_CAR_NEVER = 0, ROUTE_CAR_ENDS, ROUTE_CAR_THROUGH };
int route_car_use(const map_way* mw);

// An end of a route is the nearest place on a way a car may use within this many km,
// searched in the block of the position and its eight neighbours.
constexpr float ROUTE_SNAP_KM = 0.5f;
// 1 and *e filled, or 0 when no such way lies that near.
int route_snap(map_pos pos, rtend* e);
// The nearest place of mw's polyline to pos into e (seg, f, foot); its distance in km.
float route_nearest_place(const map_way* mw, map_pos pos, rtend* e);
// Projects pos onto the segment a-b in a flat km frame at a: *t the fraction along it,
// clamped to the segment; returns the km from there to pos.
float route_project(map_pos a, map_pos b, map_pos pos, double* t);

// --- turn restrictions (route_turns.cpp) ---

// One restriction of the side file: at via, a car coming from way `from` may not
// turn onto `to` (only: onto no other way than `to`).
struct rtturn {
  uint64_t from, to;
  map_pos via;
  bool only;
};
// Reads one line of a side file ("no|only FROM LON LAT TO"); 1 and *t, or 0.
int route_turn_parse(const char* line, rtturn* t);
// 1 when a car at via may turn from way `from` onto way `to` (ids; the same way is
// no turn). Reads the side file of via's cell the first time it is asked.
int route_turn_allowed(map_pos via, uint64_t from, uint64_t to);
// 1 when a restriction has its via at this point.
int route_turn_at(map_pos via);
// Forgets the side files read, so the next question reads them again.
void route_turns_forget();

// The route display, the first step of the map overlay.
void draw_gui_route();
