// The GPS and favourites overlay: the entry for new fixes and the two overlay steps
// (not built yet: a fix changes nothing and the steps draw nothing).
#pragma once

struct gps_data;

// Takes over one GPS fix: moves the view and finds the road under it.
void drawgps_set_pos(gps_data* gpsdata);
// Overlay step, called by draw_gui into img_screen after the favourites.
void draw_gui_gps();
