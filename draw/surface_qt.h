// The window side of the graphics surface, for the shell: the window's backing
// image (client size) that its widget paints, and the resize path. Qt types stay
// in this header, the surface and the shell.
#pragma once

#include <QImage>

// The window's backing image, client-sized; the shell paints it in paintEvent.
QImage& gfx_window_image();
// Called by the shell at start and on every size change: sets the client size
// draw_getsize reports and resizes the backing image (new pixels black).
void gfx_window_resize(int w, int h);
// Set by the shell; called after the window image changed (end of a frame, the
// busy marker), so the shell schedules a repaint. Null: nobody is told.
extern void (*gfx_window_changed)();

struct image;
// The painter that draws into an image (open for the image's lifetime), for the
// surface's own drawing helpers (draw/icons_qt.cpp).
class QPainter;
QPainter* gfx_img_painter(image* img);
