// View state. The visibility table is rewritten on every scale change.
#include "draw/view.h"

#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"

float view_lon = 11.183f;
float view_lat = 48.736f;
float view_scale = 0.001f;
int view_flags = 0;

void draw_setscalef(float newscale) {
  if (newscale < 0.001f) newscale = 0.001f;
  if (newscale > 0.5f) newscale = 0.5f;
  view_scale = newscale;
  main_wnd_update();
}

void draw_setscale(int newscale) {
  float old = view_scale;
  float s = newscale < 0 ? old / 1.5f : old * 1.5f;
  d_printf("scale: %f -> %f (i:%d)", static_cast<double>(old), static_cast<double>(s), newscale);
  draw_setscalef(s);
}

void draw_set_flag(int flag) { view_flags |= flag; }

void draw_del_flag(int flag) { view_flags &= ~flag; }
