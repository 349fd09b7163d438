// The graphics surface on Qt: every image is a QImage (32-bit RGB) with a
// QPainter kept open for its lifetime, so the hot path (one call per way segment)
// never pays for a painter start. The pixel store comes from the tracked allocator.
//
// Antialiasing: lines and polygons are drawn aliased, texts antialiased. On a
// 240x320 screen an antialiased 1-pixel road smears into two dim pixels and
// loses the table colour; aliased lines stay crisp and exact and cost half the
// time. Small text is the opposite: greyscale edges read better than the jagged
// two-colour glyphs at 10 px, and labels are few.
//
// Wide pens have square ends: the raster engine then draws a segment as one
// quadrilateral, where round ends go through curves and cost twice the time;
// the square ends still close the joints of a way drawn segment by segment.
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPoint>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/allocator.h"
#include "core/log.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"

void (*gfx_window_changed)() = nullptr;

namespace {

// Pixel size of the default font: DejaVu Sans at 10 px gives an 11-pixel line
// (ascent 9), which fits the overlay layouts (lines 12 px apart, a 22 px status box).
constexpr int GFX_FONT_PX = 10;
// Segments and polygons reaching further than this beyond an image are clipped
// here first, so the rasteriser never sees coordinates it cannot represent.
constexpr int GFX_CLIP_MARGIN = 2048;
constexpr int GFX_TEXT_MAX = 255;  // UTF-16 units drawn of one text

struct gfx_img {
  uchar* pix;          // pixel store: tracked allocation, width * 4 bytes a row
  QImage img;          // wraps pix
  QPainter painter;    // open for the image's lifetime
  uint32_t pen_col;    // line pen currently set on the painter
  int pen_w;
  bool pen_ok;         // false after something else changed the pen
  uint32_t poly_col;   // fill colour currently set for polygons
  bool poly_ok;        // false after a line or text changed pen or brush
};

QImage window_img;

QColor qcolor(uint32_t col) { return QColor(col & 0xff, (col >> 8) & 0xff, (col >> 16) & 0xff); }

// The text font, made on first use; null without a QGuiApplication (drawing
// text without one aborts inside Qt).
const QFont* text_font(int* ascent) {
  static QFont* font = nullptr;
  static int font_ascent = 0;
  static bool warned = false;
  if (!font) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      if (!warned) d_printf("gfx: no QGuiApplication, texts are not drawn");
      warned = true;
      return nullptr;
    }
    font = new QFont("DejaVu Sans");
    font->setPixelSize(GFX_FONT_PX);
    font->setHintingPreference(QFont::PreferFullHinting);
    font_ascent = QFontMetrics(*font).ascent();
  }
  *ascent = font_ascent;
  return font;
}

// The text as UTF-16, cut to GFX_TEXT_MAX units without splitting a pair.
QString text_utf16(const char* text) {
  QString s = QString::fromUtf8(text);
  if (s.size() > GFX_TEXT_MAX) {
    int n = GFX_TEXT_MAX;
    if (s.at(n - 1).isHighSurrogate()) n--;
    s.truncate(n);
  }
  return s;
}

void draw_text_on(QPainter& p, int x, int y, const char* text, struct color* c) {
  int ascent = 0;
  const QFont* f = text_font(&ascent);
  if (!f || !text || !text[0]) return;
  p.setFont(*f);
  p.setPen(qcolor(c->col));
  p.drawText(QPoint(x, y + ascent), text_utf16(text));
}

// Liang-Barsky clip of a segment to [lo, hi] in both axes; 0 when nothing is left.
int clip_segment(double lo_x, double lo_y, double hi_x, double hi_y, double* x1, double* y1, double* x2,
                 double* y2) {
  double t0 = 0.0, t1 = 1.0;
  double dx = *x2 - *x1, dy = *y2 - *y1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {*x1 - lo_x, hi_x - *x1, *y1 - lo_y, hi_y - *y1};
  for (int i = 0; i < 4; i++) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return 0;
      continue;
    }
    double t = q[i] / p[i];
    if (p[i] < 0.0) {
      if (t > t1) return 0;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return 0;
      t1 = std::min(t1, t);
    }
  }
  double ox = *x1, oy = *y1;
  *x1 = ox + t0 * dx;
  *y1 = oy + t0 * dy;
  *x2 = ox + t1 * dx;
  *y2 = oy + t1 * dy;
  return 1;
}

// Sutherland-Hodgman clip of a polygon to a rectangle. Inside the rectangle the
// even-odd parity of every pixel is unchanged; the new edges run along its border,
// which lies in the margin outside the image.
std::vector<QPoint> clip_polygon(const QPoint* in, int n, int lo_x, int lo_y, int hi_x, int hi_y) {
  std::vector<QPointF> cur(in, in + n), next;
  for (int edge = 0; edge < 4 && !cur.empty(); edge++) {
    auto inside = [&](const QPointF& q) {
      switch (edge) {
        case 0: return q.x() >= lo_x;
        case 1: return q.x() <= hi_x;
        case 2: return q.y() >= lo_y;
        default: return q.y() <= hi_y;
      }
    };
    auto cut = [&](const QPointF& a, const QPointF& b) {
      double t;
      if (edge < 2) {
        double bound = edge == 0 ? lo_x : hi_x;
        t = (bound - a.x()) / (b.x() - a.x());
        return QPointF(bound, a.y() + t * (b.y() - a.y()));
      }
      double bound = edge == 2 ? lo_y : hi_y;
      t = (bound - a.y()) / (b.y() - a.y());
      return QPointF(a.x() + t * (b.x() - a.x()), bound);
    };
    next.clear();
    for (size_t i = 0; i < cur.size(); i++) {
      const QPointF& a = cur[(i + cur.size() - 1) % cur.size()];
      const QPointF& b = cur[i];
      bool ia = inside(a), ib = inside(b);
      if (ib) {
        if (!ia) next.push_back(cut(a, b));
        next.push_back(b);
      } else if (ia) {
        next.push_back(cut(a, b));
      }
    }
    cur.swap(next);
  }
  std::vector<QPoint> out;
  out.reserve(cur.size());
  for (const QPointF& q : cur) out.push_back(q.toPoint());
  return out;
}


// A 32-bit pixel store as the copy sees it.
struct pixels {
  uchar* bits;
  int w, h, bpl;
};

gfx_img* gi(image* img) { return static_cast<gfx_img*>(img->platform); }

pixels img_pixels(image* img) { return {gi(img)->pix, img->width, img->height, img->width * 4}; }

// Copies a clipped rectangle between two 32-bit pixel stores. The clipping follows
// the surface contract (right and bottom edges, dstw/dsth being the destination's
// nominal size) and also cuts negative positions and the real store sizes, so no
// call can read or write outside either store.
void copy_rect(pixels dst, int dstw, int dsth, int dx, int dy, int dw, int dh, pixels src, int sx, int sy) {
  int srcw = src.w, srch = src.h;
  dstw = std::min(dstw, dst.w);
  dsth = std::min(dsth, dst.h);
  if (sx + dw > srcw) dw = srcw - sx;
  if (dx + dw > dstw) dw = dstw - dx;
  if (sy + dh > srch) dh = srch - sy;
  if (dy + dh > dsth) dh = dsth - dy;
  if (sx < 0) { dw += sx; dx -= sx; sx = 0; }
  if (sy < 0) { dh += sy; dy -= sy; sy = 0; }
  if (dx < 0) { dw += dx; sx -= dx; dx = 0; }
  if (dy < 0) { dh += dy; sy -= dy; dy = 0; }
  if (dw <= 0 || dh <= 0) return;
  const int sbpl = src.bpl, dbpl = dst.bpl;
  const uchar* s = src.bits + static_cast<size_t>(sy) * sbpl + static_cast<size_t>(sx) * 4;
  uchar* d = dst.bits + static_cast<size_t>(dy) * dbpl + static_cast<size_t>(dx) * 4;
  for (int row = 0; row < dh; row++) memcpy(d + static_cast<size_t>(row) * dbpl, s + static_cast<size_t>(row) * sbpl, static_cast<size_t>(dw) * 4);
}

}  // namespace

int draw_start() {
  if (dont_draw) return 0;
  dont_draw = 1;
  return 1;
}

void draw_stop() {
  if (gfx_window_changed) gfx_window_changed();
  draw_wm_paint = 0;
  dont_draw = 0;
}

QImage& gfx_window_image() { return window_img; }

void gfx_window_resize(int w, int h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  draw_setsize(w, h);
  if (window_img.width() == w && window_img.height() == h) return;
  window_img = QImage(w, h, QImage::Format_RGB32);
  window_img.fill(Qt::black);
}

image* gfx_img_alloc(int w, int h) {
  if (w <= 0 || h <= 0) {
    d_printf("gfx_img_alloc: no image of %dx%d", w, h);
    return nullptr;
  }
  image* img = static_cast<image*>(ml_malloc(sizeof(image)));
  void* pix = ml_malloc(w * h * 4);
  void* rec = ml_malloc(sizeof(gfx_img));
  if (!img || !pix || !rec) {
    ml_free(img);
    ml_free(pix);
    ml_free(rec);
    return nullptr;
  }
  ml_addinfo(img, "gfx image");
  ml_addinfo(pix, "gfx image pixels");
  uchar* px = static_cast<uchar*>(pix);
  gfx_img* g = new (rec) gfx_img{px, QImage(px, w, h, w * 4, QImage::Format_RGB32), {}, 0, 0, false, 0, false};
  g->painter.begin(&g->img);
  g->painter.setRenderHint(QPainter::Antialiasing, false);
  g->painter.setRenderHint(QPainter::TextAntialiasing, true);
  img->platform = g;
  img->width = w;
  img->height = h;
  return img;
}

void gfx_img_free(image* img) {
  if (!img) return;
  gfx_img* g = gi(img);
  void* pix = g->pix;
  g->~gfx_img();
  ml_free(g);
  ml_free(pix);
  ml_free(img);
}

void gfx_img_clear(image* img, struct color* c) {
  gfx_img* g = gi(img);
  g->painter.fillRect(0, 0, img->width, img->height, qcolor(c->col));
}

// Sets the line pen of style on the image's painter unless it is set already;
// returns the whole-pixel width.
int line_pen(gfx_img* g, const line_style& style) {
  // Truncated; below 1, NaN or absurd (bad data) gives the 1-pixel pen.
  int w = (style.width >= 1.0f && style.width <= 1000.0f) ? static_cast<int>(style.width) : 1;
  if (!g->pen_ok || g->pen_w != w || g->pen_col != style.c.col) {
    QPen pen(qcolor(style.c.col), w, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    g->painter.setPen(pen);
    g->painter.setBrush(Qt::NoBrush);
    g->poly_ok = false;
    g->pen_col = style.c.col;
    g->pen_w = w;
    g->pen_ok = true;
    gfx_stats.pen_changes++;
  }
  return w;
}

// 1 when a segment reaches so far beyond the image that it is clipped first.
inline bool line_far(const image* img, int m, int x1, int y1, int x2, int y2) {
  return x1 < -m || y1 < -m || x2 < -m || y2 < -m || x1 > img->width + m || x2 > img->width + m ||
         y1 > img->height + m || y2 > img->height + m;
}

void draw_far_line(gfx_img* g, const image* img, int m, int x1, int y1, int x2, int y2) {
  double a = x1, b = y1, c = x2, d = y2;
  if (!clip_segment(-m, -m, img->width + m, img->height + m, &a, &b, &c, &d)) return;
  g->painter.drawLine(QPointF(a, b), QPointF(c, d));
}

void gfx_img_draw_line(image* img, int x1, int y1, int x2, int y2, line_style style) {
  gfx_img* g = gi(img);
  int w = line_pen(g, style);
  const int m = GFX_CLIP_MARGIN + w;
  if (line_far(img, m, x1, y1, x2, y2)) {
    draw_far_line(g, img, m, x1, y1, x2, y2);
    return;
  }
  g->painter.drawLine(x1, y1, x2, y2);
}

void gfx_img_draw_lines(image* img, const iPoint* ends, int nseg, line_style style) {
  static QLine* lines = nullptr;  // grows to the longest batch seen
  static int lines_cap = 0;
  if (nseg <= 0) return;
  if (nseg > lines_cap) {
    QLine* grown = static_cast<QLine*>(lines ? ml_realloc(lines, nseg * static_cast<int>(sizeof(QLine)))
                                             : ml_malloc(nseg * static_cast<int>(sizeof(QLine))));
    if (!grown) return;
    lines = grown;
    lines_cap = nseg;
  }
  gfx_img* g = gi(img);
  int w = line_pen(g, style);
  const int m = GFX_CLIP_MARGIN + w;
  int n = 0;
  for (int k = 0; k < nseg; k++) {
    const iPoint& a = ends[2 * k];
    const iPoint& b = ends[2 * k + 1];
    if (line_far(img, m, a.x, a.y, b.x, b.y)) {
      draw_far_line(g, img, m, a.x, a.y, b.x, b.y);
      continue;
    }
    new (&lines[n++]) QLine(a.x, a.y, b.x, b.y);
  }
  if (n) g->painter.drawLines(lines, n);
}

void gfx_img_draw_polygon(image* img, const iPoint* p, int pcnt, line_style style, struct color c) {
  static QPoint* polygon = nullptr;  // grows to the largest polygon seen, never shrinks
  static int polygon_cnt = 0;
  if (pcnt <= 0) return;
  if (pcnt > polygon_cnt) {
    polygon = static_cast<QPoint*>(polygon ? ml_realloc(polygon, pcnt * static_cast<int>(sizeof(QPoint)))
                                           : ml_malloc(pcnt * static_cast<int>(sizeof(QPoint))));
    if (!polygon) {
      polygon_cnt = 0;
      return;
    }
    polygon_cnt = pcnt;
    gfx_stats.polygon_cap = pcnt;
  }
  bool far = false;
  const int m = GFX_CLIP_MARGIN;
  int minx = p[0].x, maxx = p[0].x, miny = p[0].y, maxy = p[0].y;
  for (int i = 0; i < pcnt; i++) {
    polygon[i] = QPoint(p[i].x, p[i].y);
    minx = std::min(minx, p[i].x);
    maxx = std::max(maxx, p[i].x);
    miny = std::min(miny, p[i].y);
    maxy = std::max(maxy, p[i].y);
  }
  // Most areas of the blocks around the view lie wholly outside the image.
  if (maxx < -1 || maxy < -1 || minx > img->width || miny > img->height) return;
  if (minx < -m || miny < -m || maxx > img->width + m || maxy > img->height + m) far = true;
  gfx_img* g = gi(img);
  if (!g->poly_ok || g->poly_col != c.col) {
    QColor qc = qcolor(c.col);
    g->painter.setPen(QPen(qc, 1));
    g->painter.setBrush(qc);
    g->poly_col = c.col;
    g->poly_ok = true;
    g->pen_ok = false;
  }
  if (far) {
    std::vector<QPoint> cut = clip_polygon(polygon, pcnt, -m, -m, img->width + m, img->height + m);
    if (!cut.empty()) g->painter.drawPolygon(cut.data(), static_cast<int>(cut.size()), Qt::OddEvenFill);
  } else {
    g->painter.drawPolygon(polygon, pcnt, Qt::OddEvenFill);
  }
}

void gfx_img_draw_text(image* img, int x, int y, const char* text, struct color* c) {
  gfx_img* g = gi(img);
  draw_text_on(g->painter, x, y, text, c);
  g->pen_ok = false;
  g->poly_ok = false;
}

void gfx_img_draw_img(image* dimg, int dx, int dy, int dw, int dh, image* simg, int sx, int sy) {
  if (!dimg || !simg) return;
  copy_rect(img_pixels(dimg), dimg->width, dimg->height, dx, dy, dw, dh, img_pixels(simg), sx, sy);
}

void gfx_draw_img(int dx, int dy, int dw, int dh, image* simg, int sx, int sy) {
  if (!simg || window_img.isNull()) return;
  pixels win = {window_img.bits(), window_img.width(), window_img.height(), static_cast<int>(window_img.bytesPerLine())};
  copy_rect(win, draw_screensize.x, draw_screensize.y, dx, dy, dw, dh, img_pixels(simg), sx, sy);
}

void gfx_draw_text(const char* text, int x, int y, struct color* c) {
  if (window_img.isNull()) return;
  {
    QPainter p(&window_img);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    draw_text_on(p, x, y, text, c);
  }
  if (gfx_window_changed) gfx_window_changed();
}

void gfx_draw_rect(int x1, int y1, int x2, int y2, struct color* c) {
  if (window_img.isNull()) return;
  {
    QPainter p(&window_img);
    p.fillRect(QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1)),
               qcolor(c->col));
  }
  if (gfx_window_changed) gfx_window_changed();
}

uint32_t gfx_img_pixel(image* img, int x, int y) {
  if (!img || x < 0 || y < 0 || x >= img->width || y >= img->height) return 0;
  const uchar* row = gi(img)->pix + static_cast<size_t>(y) * img->width * 4;
  uint32_t v;
  memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
  return v & 0xffffff;
}

int gfx_img_save(image* img, const char* filename) {
  if (!img || !gi(img)->img.save(QString::fromUtf8(filename), "PNG")) {
    d_printf("gfx_img_save: cannot write %s", filename);
    return 0;
  }
  return 1;
}
