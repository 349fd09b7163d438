// The route display drawn over every frame by the map overlay (draw_gui_route, in
// routing/route.h): the destination, the routing state, the compass strip with the
// bearing to the destination, the route and, in debug mode, the work lists.
#pragma once

#include "core/config.h"
#include "routing/route_list.h"

// Draws the ways of the items of one list into the frame; a null list is ignored.
// Items of the route list are drawn from where the traveller enters each way to
// where he leaves it for the next.
void draw_routelist(const rtwaylist* rtlist, line_style linestyle);
// A driving time as the status line shows it, into buf of len characters: "40 s",
// "12 min", "1 h 05 min" (seconds rounded to the minute from one minute on).
void route_time_text(float seconds, char* buf, int len);
// The text of the routing state's status line, into buf of len characters.
void route_status_text(const rtdata* r, char* buf, int len);
