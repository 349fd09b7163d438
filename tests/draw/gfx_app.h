// Test helpers for drawing: a QGuiApplication for texts (offscreen platform) and
// pixel comparisons against the style tables.
#pragma once

#include <cstdint>

#include "core/config.h"
#include "draw/surface.h"

// Creates the application once (texts need it); safe to call from every test.
void test_gui_app();
// 0xRRGGBB of a colour record, as the surface stores it in an image.
uint32_t rgb_of(const struct color& c);
// Number of pixels of colour rgb in the rectangle (x0, y0)-(x1, y1), inclusive.
int count_pixels(image* img, int x0, int y0, int x1, int y1, uint32_t rgb);
// Number of pixels that are not rgb in the rectangle.
int count_other(image* img, int x0, int y0, int x1, int y1, uint32_t rgb);
// Saves a screenshot into the build tree (tests/draw/shots/NAME.png); returns its path.
const char* test_shot(image* img, const char* name);
