// The routing state and its work lists: the work item that stands for one reached
// way, the growable lists of items, and the reference groups that collect reached
// ways by road reference. Invariant: the three stacks are kept in non-increasing
// priority, so the last item of a stack is its cheapest; `ways` is newest first.
#pragma once

#include <cstdint>

#include "core/geo.h"
#include "map/records.h"

enum {
  ROUTING_NONE = 0,      // nothing to do; set while a search is being prepared
  ROUTING_INIT = 1,      // destination set, waiting for the first valid fix
  ROUTING_CALC = 2,      // search running
  ROUTING_OPTIMIZE = 3,  // the way under the position was reached; building the route
  ROUTING_ONWAY = 4,     // route found; distances follow the position
  ROUTING_ABORT = 5      // stopped by the user or by a failed search
};

constexpr int RTL_GROW = 256;     // work lists grow by this many items
constexpr int RTREF_GROW = 128;   // reference groups and their way arrays grow by this
constexpr int RTREF_NAMELEN = 64;

// The identity of a way inside routing; `type` is carried along, never compared.
struct rtwayid {
  uint64_t id;
  uint16_t sid;
  uint8_t type;
};

// One way reached by the search. Copied by value into and out of lists.
struct rtway {
  rtwayid way;
  map_pos pos;        // where the way was reached; finds the block that holds it
  int pnr;            // point of this way where the search entered it (route list: where the traveller enters)
  float dist2dest;    // km along the ways from the destination to the entry point
  float dist2pos;     // km, straight, from the way's nearest connection to the position
  int step;           // changes of road counted from the destination
  float priority;     // cost; the smallest is taken first
  int cycle1;         // search counter when the item was made
  int cycle2;         // search counter when it was expanded; -1 until then
  float deltadist;    // dist2pos minus that of the item it was reached from
  int from;           // expansion (index into rtdata.hops) it was reached from; -1: the destination's item
  int from_pnr;       // point of that expansion's way at the connection
  float time2dest;    // s of driving from the entry point to the destination
  int goal;           // 1: the item that ends at the position (the whole route, waiting)
  uint64_t turn_to;   // entered at a turn restriction's via point, where the turn depends on
                      // the way the car leaves that point on: that way's id (one item each); else 0
};

struct rtwaylist {
  rtway* array;  // owned, together with `room` free items in front of it
  int max;       // capacity in items
  int cnt;       // items 0 .. cnt - 1 are valid
  int room;      // free items before array[0], so that a push at the front moves nothing
};

struct rtrefway {
  rtwayid way;
  map_pos pos;  // the way's first point
  int nr;       // connected chain inside the group
};

struct rtref {
  char refname[RTREF_NAMELEN];
  rtrefway* ways;  // owned
  int lastnr;      // last chain number given out
  int cnt;
  int max;
};

struct rtreflist {
  rtref* refs;  // owned
  int cnt;
  int max;
};

// One expansion of the search: the item as it was expanded. The log only grows, and
// an item is always reached from an earlier expansion, so following `from` ends at
// the destination's item however the waiting items were replaced meanwhile.
struct rthop {
  rtwayid way;
  map_pos pos;      // finds the block of the way
  int pnr;          // where the search entered the way
  float dist2dest;
  int from;         // earlier expansion it was reached from; -1 for the destination's item
  int from_pnr;     // point of that expansion's way at the connection
  float time2dest;  // s from the entry point to the destination
};

struct rthoplist {
  rthop* array;  // owned
  int cnt;
  int max;
};

// Where each reached item is: waiting in a stack or expanded in `ways`, with the
// values the search compares, so that a known item is found without scanning the
// lists. An item is a way entered at one point (pnr; RTP_GOAL for the item that ends
// at the position); it is in at most one of the four lists.
enum { RTL_NONE = 0, RTL_WAYS, RTL_STACK1, RTL_STACK2, RTL_STACK3 };
constexpr int RTP_GOAL = -1;

struct rtplace {
  uint64_t id;
  uint16_t sid;
  uint8_t used;     // slot taken
  uint8_t list;     // RTL_*
  int64_t pnr;      // key: entry point, RTP_GOAL for the goal item (rtp_key)
  int step;
  float dist2dest;
  float priority;
  float time2dest;
};

struct rtplaces {
  rtplace* entries;  // owned; open addressing, a power of two in size
  int cap;
  int cnt;
};

// The route as a polyline in travel order, from the position to the destination.
struct rtpath {
  map_pos* p;    // owned
  float* dist;   // km along the path from its first point to point i (owned)
  float* time;   // s of driving along the path from its first point to point i (owned)
  int* item;     // index into the route list of the way that point i lies on (owned)
  int cnt;
  int max;
};

// An end of the route on a way a car may use: the way, the place on it (segment seg
// from point seg to seg + 1, at fraction f), that place and its distance in km.
struct rtend {
  uint64_t id;
  uint16_t sid;
  map_pos at;     // position used to find the way's block
  int seg;
  float f;
  map_pos foot;
  float km;
};

// The routing state; the fields up to `cycle` in the order the design gives them.
struct rtdata {
  map_pos start;             // position when the search began
  uint64_t start_way_id;     // way under the position when the search began
  uint16_t start_way_sid;
  uint64_t pos_way_id;       // way under the current position: the goal of the search
  uint16_t pos_way_sid;
  map_pos pos;               // current position
  map_pos dest;              // destination
  map_pos pos_dest;          // km from pos to dest: east in lon, north in lat
  uint64_t dest_way_id;      // way next to the destination: the search starts there
  uint16_t dest_way_sid;
  map_pos dest_way_pos;      // nearest position on that way
  char dest_way_name[MAP_W_NAMELEN];
  fPoint dest_km;            // not used by the search
  rtreflist reflist;         // reference groups of all reached ways
  int state;                 // ROUTING_*
  float distance;            // km, straight, from pos to dest
  float angle;               // bearing from pos to dest, degrees clockwise from north
  float closest_distance;    // km from the position to the nearest connection seen; -1 before
  float closest_lon;         // first point of the way holding that connection
  float closest_lat;
  rtwaylist ways;            // expanded items, newest first
  rtwaylist stack1;          // waiting items on MWAY_highway
  rtwaylist stack2;          // waiting items on MWAY_tertiary
  rtwaylist stack3;          // waiting items of every other type
  rtwaylist route;           // the route, in travel order once it is built
  int cycle;                 // search counter
  // The route built from the reached items.
  rthoplist hops;            // every expansion, in order
  rtplaces places;           // which list holds each reached way
  rtpath path;               // its polyline
  float length;              // km along the route from the position to the destination
  float duration;            // s of driving along the route from the position, by route_speed_kmh
  float remaining;           // km along the route from the current position
  int offroute;              // consecutive valid fixes whose way is not on the route
  // The two ends as the search takes them: the nearest place a car may drive on.
  rtend start_end;           // from the position when the search began (way 0: none yet)
  rtend dest_end;            // at the destination (way 0: no road near it)
  int why;                   // ROUTE_WHY_* of routing/route.h: why there is no route (yet), 0 when none
  // The first block the search needed and could not read (a missing or damaged
  // map file), named in the reason and in a notice; unread 0 when none.
  int unread;
  map_pos unread_at;
  int arrived;  // 1: the route ended at the destination
};

extern rtdata* route;  // the one routing state; null until the first route starts

// A new state (rt null) or the given one, with `ways` at capacity max, each stack at
// stmax and at least 128 reference groups. The route list gets no array.
rtdata* route_alloc(rtdata* rt, int max, int stmax);
// Releases a state and everything it owns; null is ignored.
void route_free(rtdata* rt);

// Resizes a list to max items (0 frees); cnt is cut to fit. Allocation failure is
// fatal. Returns 1.
int rtl_realloc(rtwaylist* rtl, int max);
// Inserts a copy at index 0. Returns 1.
int rtl_fifo_push(rtwaylist* stack, const rtway* rtw);
// Appends a copy. Returns 1.
int rtl_lifo_push(rtwaylist* stack, const rtway* rtw);
// Removes the last item into *rtw: 1, or 0 (logged, rtw untouched) when empty.
int rtl_pop(rtwaylist* stack, rtway* rtw);
// Inserts a copy before the first item of strictly smaller priority. Returns 1.
int rtl_addsorted(rtwaylist* rtl, const rtway* rtw);
// Highest index holding the same id and sid, or -1.
int rtl_find(const rtwaylist* rtl, const rtwayid* id);
// Index of the item with rtw's way, key (rtp_key) and priority in a sorted list, or -1.
int rtl_locate(const rtwaylist* rtl, const rtway* rtw);
// Removes item nr; an index outside the list is ignored.
void rtl_delete(rtwaylist* rtl, int nr);
// rtl_delete(rtl, nr) then rtl_addsorted(rtl, rtw), moving only the items between
// the two places. An nr outside the list is ignored as rtl_delete ignores it.
// Returns 1.
int rtl_replace(rtwaylist* rtl, int nr, const rtway* rtw);
void rtl_debug(const rtwaylist* rtl);

// Appends the expansion of rtw to the log; returns its index.
int rth_push(rthoplist* hops, const rtway* rtw);
// Index of the latest expansion of the way, or -1.
int rth_find(const rthoplist* hops, const rtwayid* id);

// The entry of way id:sid entered at pnr; with add, one is made (list RTL_NONE) when
// there is none, otherwise null then.
rtplace* rtp_get(rtplaces* t, uint64_t id, uint16_t sid, int64_t pnr, int add);
// The key pnr of an item: its entry point, RTP_GOAL for the goal item; at a turn
// restriction's via point also the way it leaves the point on (ids below 2^40, points 2^20).
inline int64_t rtp_key(const rtway* rtw) {
  if (rtw->goal) return RTP_GOAL;
  if (!rtw->turn_to) return rtw->pnr;
  return -2 - static_cast<int64_t>((rtw->turn_to & ((uint64_t{1} << 40) - 1)) << 20 | (rtw->pnr & 0xfffff));
}
// Records the list that now holds rtw (RTL_NONE: none).
void rtp_set(rtplaces* t, const rtway* rtw, int list);
// Forgets every way; release also frees the table.
void rtp_clear(rtplaces* t, int release);

// cnt 0 frees all groups; otherwise grows the group array to cnt entries when it is
// smaller. A null list is ignored.
void rtrlrefs_alloc(rtreflist* rtrl, int cnt);
// cnt 0 frees the group's ways; a cnt below the capacity is ignored.
void rtrefways_realloc(rtref* ref, int cnt);
// Adds the way to the group of each reference listed in its ref text.
void rtrl_addway(rtreflist* rtrl, const map_way* mw);
// Adds the way to the group called name, creating the group when needed.
void rtrl_addwayname(rtreflist* rtrl, const map_way* mw, const char* name);
