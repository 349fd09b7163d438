/*
 * Gives the drawing tests one shared Qt application, offscreen by default, and helpers that
 * compare image pixels as 0xRRGGBB or save the image as PNG.
 */
#include "tests/draw/gfx_app.h"

#include <QGuiApplication>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

void test_gui_app() {
  // QGuiApplication refers to argc and argv for its whole life, so they are static.
  static int argc = 1;
  static char name[] = "draw_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = nullptr;
  if (app) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  app = new QGuiApplication(argc, argv);
}

uint32_t rgb_of(const struct color& c) {
  // Red sits in the low byte: col 0x112233 gives 0x332211.
  return ((c.col & 0xff) << 16) | (c.col & 0xff00) | ((c.col >> 16) & 0xff);
}

int count_pixels(image* img, int x0, int y0, int x1, int y1, uint32_t rgb) {
  int n = 0;
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++)
      if (gfx_img_pixel(img, x, y) == rgb) n++;
  return n;
}

int count_other(image* img, int x0, int y0, int x1, int y1, uint32_t rgb) {
  return (x1 - x0 + 1) * (y1 - y0 + 1) - count_pixels(img, x0, y0, x1, y1, rgb);
}

const char* test_shot(image* img, const char* name) {
  // Shared buffer: the next call overwrites the path returned.
  static char path[512];
  snprintf(path, sizeof(path), "%s/tests/draw/shots", VARNEL_BINARY_DIR);
  mkdir(path, 0755);
  snprintf(path, sizeof(path), "%s/tests/draw/shots/%s.png", VARNEL_BINARY_DIR, name);
  gfx_img_save(img, path);
  return path;
}
