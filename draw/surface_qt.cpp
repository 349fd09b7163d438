// The graphics surface on Qt: every image is a 32-bit RGB pixel store from the
// tracked allocator, wrapped in a QImage with a QPainter kept open for its
// lifetime. Lines and polygons are scan-converted straight into the store
// (draw/raster.h); Qt draws the texts and the window's busy marker.
//
// Antialiasing: lines and polygons are drawn aliased, texts antialiased. On a
// 240x320 screen an antialiased 1-pixel road smears into two dim pixels and
// loses the table colour; aliased lines stay crisp, keep the exact table colour
// and are cheap enough to draw every segment of a dense town within a frame.
// Small text is the opposite: greyscale edges read better than jagged two-colour
// glyphs at 10 px, and labels are few.
//
// Wide lines have square ends, reaching half the width beyond each end point, so
// the segments of a way drawn one by one close their joints.
#include <QBuffer>
#include <QByteArray>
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
#include "core/file_replace.h"
#include "core/log.h"
#include "draw/raster.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"

void (*gfx_window_changed)() = nullptr;

namespace {

// Pixel size of the default font: DejaVu Sans at 10 px gives an 11-pixel line
// (ascent 9), which fits the overlay layouts (lines 12 px apart, a 22 px status box).
constexpr int GFX_FONT_PX = 10;
constexpr int GFX_TEXT_MAX = 255;  // UTF-16 units drawn of one text

struct gfx_img {
  uchar* pix;          // pixel store: tracked allocation, width * 4 bytes a row
  QImage img;          // wraps pix
  QPainter painter;    // open for the image's lifetime
  uint32_t pen_col;    // colour and width of the last line drawn
  int pen_w;
  bool pen_ok;         // false before the first line
  int scale;           // drawing units to pixels: an on-map window drawn at the window's scale
};

QImage window_img;

// The window image at w by h. It is replaced only here, by the frame copy, so a
// resized window keeps showing its last picture until the next frame is ready; a
// size too large for memory keeps the old image (logged once per size).
void window_fit(int w, int h) {
  static int refused_w = -1, refused_h = -1;
  if (window_img.width() == w && window_img.height() == h && !window_img.isNull()) return;
  if (w <= 0 || h <= 0 || (w == refused_w && h == refused_h)) return;
  const long long bytes = static_cast<long long>(w) * h * 4;
  QImage fresh;
  if (bytes <= GFX_IMG_MAXBYTES) fresh = QImage(w, h, QImage::Format_RGB32);
  if (fresh.isNull()) {
    d_printf("gfx: no window image of %dx%d (%lld bytes), keeping %dx%d", w, h, bytes, window_img.width(),
             window_img.height());
    refused_w = w;
    refused_h = h;
    return;
  }
  fresh.fill(Qt::black);
  window_img = std::move(fresh);
  refused_w = refused_h = -1;
}

QColor qcolor(uint32_t col) { return QColor(col & 0xff, (col >> 8) & 0xff, (col >> 16) & 0xff); }

constexpr int GFX_SCALE_MAX = 8;  // the largest scale with a font of its own

// A font at a scale (its pixel size times that) and its metrics, made on first use;
// null without a QGuiApplication (drawing text without one aborts inside Qt). The
// fonts are the text font and the bigger bold ones of town and city names; a font
// number out of range is the text font.
const QFont* text_font(int* ascent, const QFontMetrics** metrics = nullptr, int scale = 1, int which = GFX_FONT_TEXT) {
  static QFont* font[GFX_FONT_MAX][GFX_SCALE_MAX + 1] = {};
  static QFontMetrics* fm[GFX_FONT_MAX][GFX_SCALE_MAX + 1] = {};
  static bool warned = false;
  scale = std::clamp(scale, 1, GFX_SCALE_MAX);
  if (which < 0 || which >= GFX_FONT_MAX) which = GFX_FONT_TEXT;
  if (!font[which][scale]) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      if (!warned) d_printf("gfx: no QGuiApplication, texts are not drawn");
      warned = true;
      return nullptr;
    }
    static const int px[GFX_FONT_MAX] = {GFX_FONT_PX, GFX_FONT_PX + 1, GFX_FONT_PX + 3};
    QFont* f = new QFont("DejaVu Sans");
    f->setPixelSize(px[which] * scale);
    if (which != GFX_FONT_TEXT) f->setBold(true);
    f->setHintingPreference(QFont::PreferFullHinting);
    font[which][scale] = f;
    fm[which][scale] = new QFontMetrics(*f);
  }
  *ascent = fm[which][scale]->ascent();
  if (metrics) *metrics = fm[which][scale];
  return font[which][scale];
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

void draw_text_on(QPainter& p, int x, int y, const char* text, struct color* c, int scale = 1) {
  int ascent = 0;
  const QFont* f = text_font(&ascent, nullptr, scale);
  if (!f || !text || !text[0]) return;
  p.setFont(*f);
  p.setPen(qcolor(c->col));
  p.drawText(QPoint(x, y + ascent), text_utf16(text));
}

// Widths of the texts measured so far, by a 64-bit hash of their bytes: labels are
// measured at every drawing, and the same names come back at every pan and zoom.
struct width_entry {
  uint64_t hash;  // 0: empty
  int width;
};
constexpr int WIDTH_CACHE = 4096;  // a power of two
width_entry width_cache[WIDTH_CACHE];

uint64_t text_hash(const char* text) {
  uint64_t h = 1469598103934665603ULL;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) h = (h ^ *p) * 1099511628211ULL;
  return h ? h : 1;
}

// The label being drawn: its glyphs are rendered white on transparent into a
// reusable mask, their coverage and the halo's (the largest coverage among the 3x3
// neighbours, doubled so the faint edges of antialiased glyphs still get a solid
// rim) go to grow-only tracked buffers, then both are laid over the image.
QImage label_mask;
uint8_t* label_cov = nullptr;  // level text, turned text, halo and scratch coverage
int label_cov_cap = 0;
int* label_rows = nullptr;     // column spans of the rows
int label_rows_cap = 0;

// d and s mixed by coverage a (0 to 255), exact at 0 and 255; red and blue are
// mixed in one multiply, green in another.
inline uint32_t blend(uint32_t d, uint32_t s, unsigned a) {
  if (a >= 255) return s;
  const unsigned b = 255 - a;
  uint32_t rb = (d & 0xff00ff) * b + (s & 0xff00ff) * a + 0x800080;
  uint32_t g = (d & 0xff00) * b + (s & 0xff00) * a + 0x8000;
  rb = ((rb + ((rb >> 8) & 0xff00ff)) >> 8) & 0xff00ff;  // division by 255, rounded
  g = ((g + ((g >> 8) & 0xff00)) >> 8) & 0xff00;
  return rb | g;
}

// Room for n coverage bytes and rows span numbers; false without memory.
bool label_cov_fit(int n, int rows) {
  if (n > label_cov_cap) {
    uint8_t* grown = static_cast<uint8_t*>(label_cov ? ml_realloc(label_cov, n) : ml_malloc(n));
    if (!grown) return false;
    if (!label_cov) ml_addinfo(grown, "gfx label coverage");
    label_cov = grown;
    label_cov_cap = n;
  }
  if (rows > label_rows_cap) {
    const int bytes = rows * static_cast<int>(sizeof(int));
    int* grown = static_cast<int*>(label_rows ? ml_realloc(label_rows, bytes) : ml_malloc(bytes));
    if (!grown) return false;
    if (!label_rows) ml_addinfo(grown, "gfx label rows");
    label_rows = grown;
    label_rows_cap = rows;
  }
  return true;
}

// Halo coverage of rows 0..h-1 of a (w wide), where row y is non-zero only within
// [lo[y], hi[y]); writes the halo's own spans to hlo, hhi. tmp holds w * h bytes.
void halo_of(const uint8_t* a, uint8_t* halo, uint8_t* tmp, int w, int h, const int* lo, const int* hi, int* hlo,
             int* hhi) {
  for (int y = 0; y < h; y++) {
    const uint8_t* r = a + static_cast<size_t>(y) * w;
    uint8_t* o = tmp + static_cast<size_t>(y) * w;
    for (int x = std::max(0, lo[y] - 1); x < std::min(w, hi[y] + 1); x++) {
      uint8_t m = r[x];
      if (x > 0) m = std::max(m, r[x - 1]);
      if (x + 1 < w) m = std::max(m, r[x + 1]);
      o[x] = m;
    }
  }
  for (int y = 0; y < h; y++) {
    const int ya = y > 0 ? y - 1 : y, yb = y + 1 < h ? y + 1 : y;
    int l = w, r = 0;
    for (int k = ya; k <= yb; k++)
      if (lo[k] < hi[k]) l = std::min(l, lo[k] - 1), r = std::max(r, hi[k] + 1);
    l = std::max(l, 0);
    r = std::min(r, w);
    hlo[y] = l;
    hhi[y] = r;
    const uint8_t* up = tmp + static_cast<size_t>(ya) * w;
    const uint8_t* mid = tmp + static_cast<size_t>(y) * w;
    const uint8_t* down = tmp + static_cast<size_t>(yb) * w;
    uint8_t* o = halo + static_cast<size_t>(y) * w;
    for (int x = l; x < r; x++) o[x] = static_cast<uint8_t>(std::min(255, 2 * std::max({up[x], mid[x], down[x]})));
  }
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

// The whole-pixel width of a line style, counting pen changes like a platform
// pen cache would (tests and benchmarks read the count).
int line_pen(gfx_img* g, const line_style& style) {
  // Truncated; below 1, NaN or absurd (bad data) gives the 1-pixel pen.
  int w = (style.width >= 1.0f && style.width <= 1000.0f) ? static_cast<int>(style.width) : 1;
  if (!g->pen_ok || g->pen_w != w || g->pen_col != style.c.col) {
    g->pen_col = style.c.col;
    g->pen_w = w;
    g->pen_ok = true;
    gfx_stats.pen_changes++;
  }
  return w;
}

inline uint32_t rgb32(uint32_t col) { return ((col & 0xff) << 16) | (col & 0xff00) | ((col >> 16) & 0xff); }

// A point of a scaled image: the middle of the block of pixels that stands for it.
inline int scaled(int v, int s) { return s == 1 ? v : v * s + s / 2; }

raster img_raster(image* img) { return {reinterpret_cast<uint32_t*>(gi(img)->pix), img->width, img->height, img->width}; }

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

QPainter* gfx_img_painter(image* img) { return img ? &gi(img)->painter : nullptr; }

void gfx_window_resize(int w, int h) {
  draw_setsize(w, h);
  if (window_img.isNull()) window_fit(std::max(w, 0), std::max(h, 0));
}

image* gfx_img_alloc(int w, int h) {
  const long long bytes = static_cast<long long>(w) * h * 4;
  if (w <= 0 || h <= 0 || bytes > GFX_IMG_MAXBYTES) {
    d_printf("gfx_img_alloc: no image of %dx%d (%lld bytes, at most %lld)", w, h, bytes, GFX_IMG_MAXBYTES);
    return nullptr;
  }
  image* img = static_cast<image*>(ml_malloc(sizeof(image)));
  void* pix = ml_malloc(static_cast<int>(bytes));
  void* rec = ml_malloc(sizeof(gfx_img));
  if (!img || !pix || !rec) {
    d_printf("gfx_img_alloc: no memory for an image of %dx%d", w, h);
    ml_free(img);
    ml_free(pix);
    ml_free(rec);
    return nullptr;
  }
  ml_addinfo(img, "gfx image");
  ml_addinfo(pix, "gfx image pixels");
  uchar* px = static_cast<uchar*>(pix);
  gfx_img* g = new (rec) gfx_img{px, QImage(px, w, h, w * 4, QImage::Format_RGB32), {}, 0, 0, false, 1};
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

void gfx_img_set_scale(image* img, int scale) {
  if (img) gi(img)->scale = std::clamp(scale, 1, GFX_SCALE_MAX);
}

int gfx_img_scale(image* img) { return img ? gi(img)->scale : 1; }

void gfx_img_draw_line(image* img, int x1, int y1, int x2, int y2, line_style style) {
  const int s = gi(img)->scale;
  int w = line_pen(gi(img), style) * s;
  raster_line(img_raster(img), scaled(x1, s), scaled(y1, s), scaled(x2, s), scaled(y2, s), w, rgb32(style.c.col));
}

void gfx_img_draw_lines(image* img, const iPoint* ends, int nseg, line_style style) {
  if (nseg <= 0) return;
  const int s = gi(img)->scale;
  int w = line_pen(gi(img), style) * s;
  raster r = img_raster(img);
  uint32_t v = rgb32(style.c.col);
  for (int k = 0; k < nseg; k++)
    raster_line(r, scaled(ends[2 * k].x, s), scaled(ends[2 * k].y, s), scaled(ends[2 * k + 1].x, s),
                scaled(ends[2 * k + 1].y, s), w, v);
}

void gfx_img_draw_polygon(image* img, const iPoint* p, int pcnt, line_style style, struct color c) {
  if (pcnt <= 0) return;
  if (pcnt > gfx_stats.polygon_cap) gfx_stats.polygon_cap = pcnt;  // the rasteriser's buffers grow to it
  // Most areas of the blocks around the view lie wholly outside the image.
  const iRect bb = ipoints_bounds(p, pcnt);
  const int s = gi(img)->scale;
  if (s > 1) {  // an on-map window: a few corners
    std::vector<iPoint> q(static_cast<size_t>(pcnt));
    for (int i = 0; i < pcnt; i++) q[static_cast<size_t>(i)] = iPoint{scaled(p[i].x, s), scaled(p[i].y, s)};
    raster_polygon(img_raster(img), q.data(), pcnt, rgb32(c.col));
    return;
  }
  if (bb.x1 < 0 || bb.y1 < 0 || bb.x0 >= img->width || bb.y0 >= img->height) return;
  raster_polygon(img_raster(img), p, pcnt, rgb32(c.col));
}

void gfx_img_draw_text(image* img, int x, int y, const char* text, struct color* c) {
  const int s = gi(img)->scale;
  draw_text_on(gi(img)->painter, x * s, y * s, text, c, s);
}

void gfx_img_draw_text_scaled(image* img, int x, int y, const char* text, struct color* c, int scale) {
  draw_text_on(gi(img)->painter, x, y, text, c, scale);
}

int gfx_text_width(const char* text, int font) {
  int ascent = 0;
  const QFontMetrics* fm = nullptr;
  if (!text || !text[0] || !text_font(&ascent, &fm, 1, font)) return 0;
  const uint64_t h = text_hash(text) ^ (static_cast<uint64_t>(font & 0xff) << 56);
  width_entry& e = width_cache[h & (WIDTH_CACHE - 1)];
  if (e.hash != h) e = {h, fm->horizontalAdvance(text_utf16(text))};
  return e.width;
}

void gfx_label_release() {
  ml_release(label_cov, label_cov_cap);
  ml_release(label_rows, label_rows_cap);
  label_mask = QImage();
}

int gfx_text_height(int font) {
  int ascent = 0;
  const QFontMetrics* fm = nullptr;
  return text_font(&ascent, &fm, 1, font) ? fm->height() : 0;
}

// Bilinear coverage of the level mask up (w wide) at (u, v), which lies inside it
// with its neighbours to the right and below.
inline unsigned sample(const uint8_t* up, int w, float u, float v) {
  const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
  const float fx = u - static_cast<float>(x0), fy = v - static_cast<float>(y0);
  const uint8_t* p = up + y0 * w + x0;
  const float top = p[0] + (p[1] - p[0]) * fx, bot = p[w] + (p[w + 1] - p[w]) * fx;
  return static_cast<unsigned>(top + (bot - top) * fy + 0.5f);
}

namespace {

// The coverage buffers of one label: the level text (uw by uh) and, for the box
// drawn (bw by bh), the text's coverage, its halo and the halo's scratch; per row
// of the box the columns with text (lo, hi) and with halo (hlo, hhi).
struct label_buf {
  int uw, uh, bw, bh;
  uint8_t *up, *cov, *hal, *tmp;
  int *lo, *hi, *hlo, *hhi;
};

// Renders text level, white on transparent, with a 2-pixel rim into the mask and
// takes its coverage into b.up. False without memory.
bool label_level(const QFont& f, int ascent, const char* text, label_buf* b) {
  if (label_mask.width() < b->uw || label_mask.height() < b->uh)
    label_mask = QImage(std::max(b->uw, label_mask.width()), std::max(b->uh, label_mask.height()),
                        QImage::Format_ARGB32_Premultiplied);
  const int n = b->uw * b->uh + 3 * b->bw * b->bh;
  if (label_mask.isNull() || !label_cov_fit(n, 4 * b->bh)) return false;
  {
    QPainter mp(&label_mask);
    mp.setCompositionMode(QPainter::CompositionMode_Source);
    mp.fillRect(0, 0, b->uw, b->uh, Qt::transparent);
    mp.setCompositionMode(QPainter::CompositionMode_SourceOver);
    mp.setRenderHint(QPainter::TextAntialiasing, true);
    mp.setFont(f);
    mp.setPen(Qt::white);
    mp.drawText(QPoint(2, 2 + ascent), text_utf16(text));
  }
  b->up = label_cov;
  b->cov = b->up + b->uw * b->uh;
  b->hal = b->cov + b->bw * b->bh;
  b->tmp = b->hal + b->bw * b->bh;
  b->lo = label_rows;
  b->hi = b->lo + b->bh;
  b->hlo = b->hi + b->bh;
  b->hhi = b->hlo + b->bh;
  for (int y = 0; y < b->uh; y++) {
    const QRgb* row = reinterpret_cast<const QRgb*>(label_mask.constScanLine(y));
    for (int x = 0; x < b->uw; x++) b->up[y * b->uw + x] = static_cast<uint8_t>(qAlpha(row[x]));
  }
  return true;
}

// The turned text's coverage in the box at (ox, oy): each pixel looks up its place
// in the level mask; along a row u and v change linearly, so only the stretch that
// falls on the mask is sampled.
void label_turn(label_buf* b, float cx, float cy, float cs, float sn, int tw, int th, int ox, int oy) {
  const float ucx = 2 + tw / 2.0f - 0.5f, ucy = 2 + th / 2.0f - 0.5f;
  const float umax = static_cast<float>(b->uw - 1), vmax = static_cast<float>(b->uh - 1);
  const int bw = b->bw;
  memset(b->cov, 0, static_cast<size_t>(bw) * b->bh);
  for (int y = 0; y < b->bh; y++) {
    const float py = static_cast<float>(oy + y) + 0.5f - cy;
    const float px0 = static_cast<float>(ox) + 0.5f - cx;
    const float u0 = px0 * cs + py * sn + ucx, v0 = -px0 * sn + py * cs + ucy;  // at x = 0
    float a = 0, e = static_cast<float>(bw);
    auto keep = [&](float start, float step, float max) {  // 0 < start + x step < max
      if (step == 0.0f) {
        if (!(start > 0 && start < max)) e = -1;
        return;
      }
      float p = -start / step, q = (max - start) / step;
      a = std::max(a, std::min(p, q));
      e = std::min(e, std::max(p, q));
    };
    keep(u0, cs, umax);
    keep(v0, -sn, vmax);
    // Clamped before the cast: a step near 0 (a quarter turn) sends a and e far out.
    const float fb = static_cast<float>(bw);
    b->lo[y] = static_cast<int>(std::floor(std::clamp(a, 0.0f, fb)));
    b->hi[y] = std::min(bw, static_cast<int>(std::ceil(std::clamp(e, -1.0f, fb))) + 1);
    uint8_t* row = b->cov + y * bw;
    for (int x = b->lo[y]; x < b->hi[y]; x++) {
      const float u = u0 + static_cast<float>(x) * cs, v = v0 - static_cast<float>(x) * sn;
      if (u > 0 && v > 0 && u < umax && v < vmax) row[x] = static_cast<uint8_t>(sample(b->up, b->uw, u, v));
    }
    if (b->lo[y] >= b->hi[y]) b->lo[y] = b->hi[y] = 0;
  }
}

// Lays the halo, then the text, over the image with the box at (ox, oy).
void label_put(image* img, const label_buf& b, int ox, int oy, uint32_t tc, uint32_t hc) {
  raster r = img_raster(img);
  for (int y = std::max(0, -oy); y < b.bh && oy + y < r.h; y++) {
    uint32_t* d = r.pix + static_cast<size_t>(oy + y) * r.stride + ox;
    for (int x = std::max(b.hlo[y], -ox); x < b.hhi[y] && ox + x < r.w; x++) {
      unsigned ah = b.hal[y * b.bw + x], at = b.cov[y * b.bw + x];
      if (!ah) continue;
      uint32_t v = blend(d[x], hc, ah);
      if (at) v = blend(v, tc, at);
      d[x] = 0xff000000u | v;
    }
  }
}

}  // namespace

void gfx_img_draw_label(image* img, float cx, float cy, float angle, const char* text, struct color* c,
                        struct color* halo, int font) {
  int ascent = 0;
  const QFontMetrics* fm = nullptr;
  const QFont* f = text_font(&ascent, &fm, 1, font);
  if (!f || !text || !text[0] || !(std::fabs(cx) < 1e6f) || !(std::fabs(cy) < 1e6f) || !std::isfinite(angle)) return;
  const int tw = gfx_text_width(text, font), th = fm->height();
  // The text is always rendered level, where the font's glyph cache serves it (a
  // turned text would be rasterised afresh), into a mask with a 2-pixel rim for the
  // halo; a turned label is then resampled from it.
  const double rad = angle * M_PI / 180.0;
  const float cs = static_cast<float>(std::cos(rad)), sn = static_cast<float>(std::sin(rad));
  const bool level = angle == 0.0f;
  label_buf b{};
  b.uw = tw + 4;
  b.uh = th + 4;
  b.bw = level ? b.uw : static_cast<int>(std::ceil(tw * std::fabs(cs) + th * std::fabs(sn))) + 4;
  b.bh = level ? b.uh : static_cast<int>(std::ceil(tw * std::fabs(sn) + th * std::fabs(cs))) + 4;
  if (!label_level(*f, ascent, text, &b)) return;
  // Level text sits on whole pixels, where hinting keeps it sharp; turned text keeps
  // its exact centre.
  int ox, oy;
  if (level) {
    ox = static_cast<int>(std::lround(cx - tw / 2.0)) - 2;
    oy = static_cast<int>(std::lround(cy - th / 2.0)) - 2;
    memcpy(b.cov, b.up, static_cast<size_t>(b.uw) * b.uh);
    for (int y = 0; y < b.bh; y++) b.lo[y] = 0, b.hi[y] = b.bw;
  } else {
    ox = static_cast<int>(std::floor(cx)) - b.bw / 2;
    oy = static_cast<int>(std::floor(cy)) - b.bh / 2;
    label_turn(&b, cx, cy, cs, sn, tw, th, ox, oy);
  }
  // The scratch is read a column beyond each row's own span (the rows above and
  // below reach further): cleared, so no earlier label shows through as streaks.
  memset(b.hal, 0, static_cast<size_t>(2) * b.bw * b.bh);
  halo_of(b.cov, b.hal, b.tmp, b.bw, b.bh, b.lo, b.hi, b.hlo, b.hhi);
  label_put(img, b, ox, oy, rgb32(c->col), rgb32(halo->col));
}

void gfx_img_draw_img(image* dimg, int dx, int dy, int dw, int dh, image* simg, int sx, int sy) {
  if (!dimg || !simg) return;
  copy_rect(img_pixels(dimg), dimg->width, dimg->height, dx, dy, dw, dh, img_pixels(simg), sx, sy);
}

void gfx_draw_img(int dx, int dy, int dw, int dh, image* simg, int sx, int sy) {
  if (!simg) return;
  window_fit(draw_screensize.x, draw_screensize.y);
  if (window_img.isNull()) return;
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
  QByteArray png;
  QBuffer buf(&png);
  if (!img || !buf.open(QIODevice::WriteOnly) || !gi(img)->img.save(&buf, "PNG")) {
    d_printf("gfx_img_save: cannot encode %s", filename);
    return 0;
  }
  if (file_replace_bytes(filename, png.constData(), static_cast<size_t>(png.size())) != 0) {
    d_printf("gfx_img_save: cannot write %s: %s", filename, file_replace_error());
    return 0;
  }
  return 1;
}
