// Entries of modules that other branches are building, declared as the shell calls
// them. Each one is a no-op in pending.cpp until its module is merged; then the
// matching lines here and there are deleted in favour of the module's header.
#pragma once

// GPS (interpretation, devices, track).
struct gps_data;
struct gps_route;
extern gps_route* gpsroute;
int gps_isrunning();
gps_data* gps_loop();
void gps_start();
void gps_stop();
void gps_load_log(char* fn);
void gpsroute_exportgpx(gps_route* gr, char* filename);
