// Stand-ins for modules still on other branches (see pending.h).
#include "platform/pending.h"

gps_route* gpsroute = nullptr;
int gps_isrunning() { return 0; }
gps_data* gps_loop() { return nullptr; }
void gps_start() {}
void gps_stop() {}
void gps_load_log(char* fn) {}
void gpsroute_exportgpx(gps_route* gr, char* filename) {}
