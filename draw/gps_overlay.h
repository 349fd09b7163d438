// The GPS overlay: each fix the GPS loop hands over moves the view when the own
// position leaves the middle half of the screen and finds the road under it; each
// frame shows the position as an arrow with the speed line, the recorded track once
// the GPS stopped, and the satellite panel in debug mode.
#pragma once

#include <cstdint>

#include "gps/gps.h"

constexpr int DRAWGPS_NAMELEN = 64;

extern gps_data drawgps_data;  // the GPS state shown; fields a fix does not carry keep their values
extern uint64_t drawgps_on_way_id;  // way under the last valid fix (0 before one was found)
extern uint16_t drawgps_on_way_sid;
extern char drawgps_on_way_name[DRAWGPS_NAMELEN];
// Design pixels at the bottom of the map that the GPS player window keeps covered
// while it is open, 0 otherwise (times draw_uiscale on the screen): the speed line
// and the status box stand above them.
extern int drawgps_bottom_inset;

// Takes over one fix: satellites and quality always; with a valid fix the position,
// the follow move, speed, heading, height and the way under it. Draws a frame when
// the fix has a quality (in debug mode now and then without). A null fix is ignored.
void drawgps_set_pos(gps_data* gpsdata);
// Overlay step, called by draw_gui into img_screen after the favourites.
void draw_gui_gps();
