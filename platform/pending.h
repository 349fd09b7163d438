// Entries of modules that other branches are building, declared as the shell calls
// them. Each one is a no-op in pending.cpp until its module is merged; then the
// matching lines here and there are deleted in favour of the module's header.
#pragma once

#include <QImage>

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

// Graphics surface and renderer.
#include "core/geo.h"
extern char dont_draw;
extern int draw_wm_paint;
extern iPoint draw_screensize;
extern void (*gfx_window_changed)();
QImage& gfx_window_image();
void gfx_window_resize(int w, int h);
void draw_getsize(int* x, int* y);
void draw();
void draw_redrawmap();
