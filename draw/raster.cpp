// Scan conversion for the graphics surface. Small polygons (a town's buildings)
// and short wide segments are the bulk of a map; filling their spans directly
// costs a fraction of a general painter's path machinery.
#include "draw/raster.h"

#include <algorithm>
#include <cmath>

#include "core/allocator.h"

namespace {

struct edge {
  double x0, y0;  // upper end (smaller y)
  double y1;      // lower end, exclusive
  double dxdy;
};

struct dpoint {
  double x, y;
};

// Scratch arrays, grown to the largest polygon seen and released by
// raster_shutdown: the edges of the polygon being filled, the ones crossing the
// current row, their crossings, and the polygon's points in double.
edge* edges = nullptr;
int edges_cap = 0;
const edge** active = nullptr;
double* xs = nullptr;
dpoint* points = nullptr;
int points_cap = 0;

bool grow(int n) {
  if (n <= edges_cap) return true;
  int cap = std::max(n, 64);
  edge* e = static_cast<edge*>(edges ? ml_realloc(edges, cap * static_cast<int>(sizeof(edge)))
                                     : ml_malloc(cap * static_cast<int>(sizeof(edge))));
  if (!e) return false;
  edges = e;
  const edge** a = static_cast<const edge**>(active ? ml_realloc(active, cap * static_cast<int>(sizeof(edge*)))
                                                    : ml_malloc(cap * static_cast<int>(sizeof(edge*))));
  if (!a) return false;
  active = a;
  double* x = static_cast<double*>(xs ? ml_realloc(xs, cap * static_cast<int>(sizeof(double)))
                                      : ml_malloc(cap * static_cast<int>(sizeof(double))));
  if (!x) return false;
  xs = x;
  edges_cap = cap;
  return true;
}

inline void span(raster r, int y, double xa, double xb, uint32_t v) {
  // Pixels whose centre x satisfies xa <= x < xb.
  double lo = std::ceil(xa), hi = std::ceil(xb) - 1;
  if (lo < 0) lo = 0;
  if (hi > r.w - 1) hi = r.w - 1;
  if (hi < lo) return;
  uint32_t* row = r.pix + static_cast<long>(y) * r.stride;
  std::fill(row + static_cast<int>(lo), row + static_cast<int>(hi) + 1, v);
}

// Even-odd fill of the closed polygon p[0..n-1].
void fill(raster r, const dpoint* p, int n, uint32_t v) {
  if (n < 3 || !grow(n)) return;
  int ne = 0;
  double ymin = p[0].y, ymax = p[0].y;
  for (int i = 0; i < n; i++) {
    dpoint a = p[i], b = p[(i + 1) % n];
    if (a.y == b.y) continue;
    if (a.y > b.y) std::swap(a, b);
    edges[ne++] = {a.x, a.y, b.y, (b.x - a.x) / (b.y - a.y)};
    ymin = std::min(ymin, a.y);
    ymax = std::max(ymax, b.y);
  }
  if (!ne) return;
  std::sort(edges, edges + ne, [](const edge& a, const edge& b) { return a.y0 < b.y0; });
  // Rows j with ymin <= j < ymax, inside the store.
  double first = std::max(std::ceil(ymin), 0.0);
  double last = std::min(std::ceil(ymax) - 1, static_cast<double>(r.h - 1));
  if (last < first) return;
  int next = 0, nactive = 0;
  for (int y = static_cast<int>(first); y <= static_cast<int>(last); y++) {
    const double yc = y;
    while (next < ne && edges[next].y0 <= yc) active[nactive++] = &edges[next++];
    int nx = 0;
    for (int k = 0; k < nactive;) {
      const edge* e = active[k];
      if (e->y1 <= yc) {  // finished: drop it
        active[k] = active[--nactive];
        continue;
      }
      if (e->y0 <= yc) xs[nx++] = e->x0 + (yc - e->y0) * e->dxdy;
      k++;
    }
    // Few crossings per row: insertion sort.
    for (int i = 1; i < nx; i++) {
      double t = xs[i];
      int j = i - 1;
      while (j >= 0 && xs[j] > t) {
        xs[j + 1] = xs[j];
        j--;
      }
      xs[j + 1] = t;
    }
    for (int i = 0; i + 1 < nx; i += 2) span(r, y, xs[i], xs[i + 1], v);
  }
}

// Liang-Barsky clip to [lo, hi] in both axes; false when nothing is left.
bool clip(double lo_x, double lo_y, double hi_x, double hi_y, double& x1, double& y1, double& x2, double& y2) {
  double t0 = 0.0, t1 = 1.0, dx = x2 - x1, dy = y2 - y1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x1 - lo_x, hi_x - x1, y1 - lo_y, hi_y - y1};
  for (int i = 0; i < 4; i++) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    double t = q[i] / p[i];
    if (p[i] < 0.0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
  }
  double ox = x1, oy = y1;
  x1 = ox + t0 * dx;
  y1 = oy + t0 * dy;
  x2 = ox + t1 * dx;
  y2 = oy + t1 * dy;
  return true;
}

// 1-pixel line, both ends included.
void thin(raster r, int x1, int y1, int x2, int y2, uint32_t v) {
  if (x1 < 0 || y1 < 0 || x2 < 0 || y2 < 0 || x1 >= r.w || x2 >= r.w || y1 >= r.h || y2 >= r.h) {
    double a = x1, b = y1, c = x2, d = y2;
    if (!clip(0, 0, r.w - 1, r.h - 1, a, b, c, d)) return;
    x1 = static_cast<int>(std::lround(a));
    y1 = static_cast<int>(std::lround(b));
    x2 = static_cast<int>(std::lround(c));
    y2 = static_cast<int>(std::lround(d));
  }
  int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    if (x1 >= 0 && y1 >= 0 && x1 < r.w && y1 < r.h) r.pix[static_cast<long>(y1) * r.stride + x1] = v;
    if (x1 == x2 && y1 == y2) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x1 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y1 += sy;
    }
  }
}

}  // namespace

void raster_polygon(raster r, const iPoint* p, int n, uint32_t rgb) {
  if (n <= 0 || r.w <= 0 || r.h <= 0) return;
  const uint32_t v = 0xFF000000u | rgb;
  if (n >= 3) {
    if (n > points_cap) {
      dpoint* g = static_cast<dpoint*>(points ? ml_realloc(points, n * static_cast<int>(sizeof(dpoint)))
                                              : ml_malloc(n * static_cast<int>(sizeof(dpoint))));
      if (!g) return;
      points = g;
      points_cap = n;
    }
    for (int i = 0; i < n; i++) points[i] = {static_cast<double>(p[i].x), static_cast<double>(p[i].y)};
    fill(r, points, n, v);
  }
  for (int i = 0; i < n; i++) {
    const iPoint& a = p[i];
    const iPoint& b = p[(i + 1) % n];
    thin(r, a.x, a.y, b.x, b.y, v);
  }
}

void raster_line(raster r, int x1, int y1, int x2, int y2, int width, uint32_t rgb) {
  if (r.w <= 0 || r.h <= 0) return;
  const uint32_t v = 0xFF000000u | rgb;
  if (width <= 1) {
    thin(r, x1, y1, x2, y2, v);
    return;
  }
  // A band of the width around the segment, reaching half of it beyond both ends.
  double ax = x1, ay = y1, bx = x2, by = y2;
  const double m = width + 2.0;
  if (!clip(-m, -m, r.w + m, r.h + m, ax, ay, bx, by)) return;
  double dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
  double ux = 1.0, uy = 0.0;  // a point: a square of the width
  if (len > 0.0) {
    ux = dx / len;
    uy = dy / len;
  }
  const double h = width / 2.0;
  const double ex = ux * h, ey = uy * h, nx = -uy * h, ny = ux * h;
  dpoint q[4] = {{ax - ex + nx, ay - ey + ny},
                 {bx + ex + nx, by + ey + ny},
                 {bx + ex - nx, by + ey - ny},
                 {ax - ex - nx, ay - ey - ny}};
  fill(r, q, 4, v);
}

void raster_shutdown() {
  ml_free(edges);
  ml_free(active);
  ml_free(xs);
  ml_free(points);
  edges = nullptr;
  active = nullptr;
  xs = nullptr;
  points = nullptr;
  edges_cap = 0;
  points_cap = 0;
}
