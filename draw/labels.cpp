// Label placement: candidates are collected while the blocks are drawn, sorted by a
// key that leaves nothing to the order the blocks came in, and placed greedily. A
// grid of 32-pixel cells over the image finds the boxes already placed near a new
// one. All buffers are tracked and grow only, so a drawing allocates nothing once
// they have reached the busiest view seen.
#include "draw/labels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/allocator.h"
#include "core/log.h"

label* labels_placed = nullptr;
int labels_placed_cnt = 0;

namespace {

constexpr int LABEL_TEXTMAX = 255;       // bytes of one label text kept
constexpr float STREET_PAD = 3.0f;       // free road beyond each end of a street name
constexpr float STREET_SAG = 3.0f;       // how far a stretch may bend away from its chord
constexpr float STREET_STEP = 24.0f;     // spacing of the positions tried along a stretch
constexpr int STREET_RUN_MAX = 64;       // points looked at for one straight stretch
constexpr int STREET_MARGIN = 64;       // pixels around the image where street pieces count
constexpr int GRID_CELL = 32;            // collision grid cell, pixels

struct cand {
  uint8_t kind;         // label_kind
  uint8_t prio;         // order of the kinds: places, rivers, streets, points of interest
  uint8_t rank;         // order of the type within the kind
  uint8_t font;         // gfx_font
  int icon;             // point-of-interest kind of the pictogram, or -1
  uint16_t subid;
  uint32_t weight;      // population or road length in pixels: more goes first
  uint64_t id;
  int pref;             // streets: distance from the middle of its stretch, less first
  int seq;              // order of arrival: the last tie-break
  int tw;               // text width when known, else 0
  int text;             // offset into the text store
  const char* symbol;   // point of interest: its one-letter symbol
  float x, y, angle;    // position (text centre for streets, the point otherwise)
  struct color* c;
  struct color* halo;
};

image* cur_img = nullptr;
float cur_scale = 1.0f;

cand* cands = nullptr;
int cand_cnt = 0, cand_cap = 0;
char* texts = nullptr;  // zero-terminated texts of the candidates
int texts_len = 0, texts_cap = 0;
int placed_cap = 0;
int* order = nullptr;
int order_cap = 0;
// Collision grid: per cell the first entry of a chain of placed label numbers.
int* grid_head = nullptr;
int grid_cap = 0;
int grid_w = 0, grid_h = 0;
struct grid_entry {
  int label;  // placed label number
  int next;   // next entry of the same cell, or -1
};
grid_entry* cell_entries = nullptr;
int cell_cnt = 0, cell_cap = 0;
bool warned_full = false;

// Grows a tracked buffer of n elements of size sz to at least need; false without memory.
bool grow(void** buf, int* cap, int need, int sz, const char* what) {
  if (need <= *cap) return true;
  int ncap = std::max(need, std::max(64, *cap * 2));
  if (static_cast<long long>(ncap) * sz > 256LL << 20) ncap = need;
  if (static_cast<long long>(ncap) * sz > 256LL << 20) {
    if (!warned_full) d_printf("labels: too many labels for one drawing, the rest is left out");
    warned_full = true;
    return false;
  }
  void* p = *buf ? ml_realloc(*buf, ncap * sz) : ml_malloc(ncap * sz);
  if (!p) return false;
  if (!*buf) ml_addinfo(p, what);
  *buf = p;
  *cap = ncap;
  return true;
}

template <typename T>
bool grow_to(T** buf, int* cap, int need, const char* what) {
  void* b = *buf;
  bool ok = grow(&b, cap, need, static_cast<int>(sizeof(T)), what);
  *buf = static_cast<T*>(b);
  return ok;
}

// Copies up to LABEL_TEXTMAX bytes of s (cut at a character boundary) into the text
// store; its offset, or -1.
int text_add(const char* s, size_t maxlen) {
  size_t n = strnlen(s, maxlen);
  if (n > LABEL_TEXTMAX) {
    n = LABEL_TEXTMAX;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  }
  if (!grow_to(&texts, &texts_cap, texts_len + static_cast<int>(n) + 1, "labels texts")) return -1;
  memcpy(texts + texts_len, s, n);
  texts[texts_len + n] = 0;
  int off = texts_len;
  texts_len += static_cast<int>(n) + 1;
  return off;
}

cand* cand_new() {
  if (!grow_to(&cands, &cand_cap, cand_cnt + 1, "labels candidates")) return nullptr;
  cand* c = &cands[cand_cnt];
  *c = cand{};
  c->icon = -1;
  c->seq = cand_cnt++;
  return c;
}

bool inside_image(float x, float y) {
  return x >= 0 && y >= 0 && x < static_cast<float>(cur_img->width) && y < static_cast<float>(cur_img->height);
}

int kind_prio(int kind) {
  switch (kind) {
    case LABEL_town:
    case LABEL_place: return 0;
    case LABEL_river: return 1;
    case LABEL_street: return 2;
    default: return 3;
  }
}

// Priority: kind (prio), rank, weight (more first), id, subid, place on the stretch, arrival.
bool cand_before(int a, int b) {
  const cand &p = cands[a], &q = cands[b];
  if (p.prio != q.prio) return p.prio < q.prio;
  if (p.rank != q.rank) return p.rank < q.rank;
  if (p.weight != q.weight) return p.weight > q.weight;
  if (p.id != q.id) return p.id < q.id;
  if (p.subid != q.subid) return p.subid < q.subid;
  if (p.pref != q.pref) return p.pref < q.pref;
  return p.seq < q.seq;
}

int place_rank(int type) {
  switch (type) {
    case MAP_PLACE_city: return 0;
    case MAP_PLACE_town: return 1;
    case MAP_PLACE_village: return 2;
    case MAP_PLACE_suburb: return 3;
    case MAP_PLACE_hamlet: return 4;
    default: return 5;
  }
}

// The box of a text of width tw centred on (cx, cy) and turned by angle, with the
// halo's pixel on every side.
void text_box(float cx, float cy, float angle, int tw, int th, int* x, int* y, int* w, int* h) {
  if (angle == 0.0f) {
    *x = static_cast<int>(std::lround(cx - tw / 2.0)) - 1;
    *y = static_cast<int>(std::lround(cy - th / 2.0)) - 1;
    *w = tw + 2;
    *h = th + 2;
    return;
  }
  const double rad = angle * M_PI / 180.0;
  const double ca = std::fabs(std::cos(rad)), sa = std::fabs(std::sin(rad));
  const double hw = (tw + 2) / 2.0 * ca + (th + 2) / 2.0 * sa, hh = (tw + 2) / 2.0 * sa + (th + 2) / 2.0 * ca;
  *x = static_cast<int>(std::floor(cx - hw));
  *y = static_cast<int>(std::floor(cy - hh));
  *w = static_cast<int>(std::ceil(cx + hw)) - *x;
  *h = static_cast<int>(std::ceil(cy + hh)) - *y;
}

bool boxes_meet(const label& a, const label& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

void grid_cells(const label& l, int* gx0, int* gy0, int* gx1, int* gy1) {
  *gx0 = std::clamp(l.x / GRID_CELL, 0, grid_w - 1);
  *gy0 = std::clamp(l.y / GRID_CELL, 0, grid_h - 1);
  *gx1 = std::clamp((l.x + l.w - 1) / GRID_CELL, 0, grid_w - 1);
  *gy1 = std::clamp((l.y + l.h - 1) / GRID_CELL, 0, grid_h - 1);
}

bool collides(const label& l) {
  int gx0, gy0, gx1, gy1;
  grid_cells(l, &gx0, &gy0, &gx1, &gy1);
  for (int gy = gy0; gy <= gy1; gy++)
    for (int gx = gx0; gx <= gx1; gx++)
      for (int e = grid_head[gy * grid_w + gx]; e >= 0; e = cell_entries[e].next)
        if (boxes_meet(l, labels_placed[cell_entries[e].label])) return true;
  return false;
}

bool grid_add(int li) {
  int gx0, gy0, gx1, gy1;
  grid_cells(labels_placed[li], &gx0, &gy0, &gx1, &gy1);
  int need = cell_cnt + (gx1 - gx0 + 1) * (gy1 - gy0 + 1);
  if (!grow_to(&cell_entries, &cell_cap, need, "labels grid")) return false;
  for (int gy = gy0; gy <= gy1; gy++)
    for (int gx = gx0; gx <= gx1; gx++) {
      int cell = gy * grid_w + gx;
      cell_entries[cell_cnt] = {li, grid_head[cell]};
      grid_head[cell] = cell_cnt++;
    }
  return true;
}

// A street or river name already placed with the same text within LABEL_STREET_REPEAT.
bool repeats_nearby(const label& l) {
  for (int i = 0; i < labels_placed_cnt; i++) {
    const label& o = labels_placed[i];
    if (o.kind != l.kind || strcmp(o.text, l.text)) continue;
    float dx = o.cx - l.cx, dy = o.cy - l.cy;
    if (dx * dx + dy * dy < LABEL_STREET_REPEAT * LABEL_STREET_REPEAT) return true;
  }
  return false;
}

bool is_point(int kind) { return kind == LABEL_poi || kind == LABEL_icon; }

// How far below a point of interest the centre of its name lies.
float name_below(const label& l, int th) {
  return (l.icon >= 0 ? GFX_ICON_SIZE / 2 + 2 : 7) + th / 2.0f;
}

// The box of a point of interest's pictogram or one-letter symbol.
void symbol_box(const cand& c, int th, int* x, int* y, int* w, int* h) {
  if (c.icon >= 0) {
    *x = static_cast<int>(c.x) - GFX_ICON_SIZE / 2 - 1;
    *y = static_cast<int>(c.y) - GFX_ICON_SIZE / 2 - 1;
    *w = *h = GFX_ICON_SIZE + 2;
    return;
  }
  static int symbol_w[2] = {-1, -1};  // "C" and "?" in the one label font
  int& sw = symbol_w[c.symbol[0] == 'C' ? 0 : 1];
  if (sw < 0) sw = gfx_text_width(c.symbol);
  text_box(c.x, c.y, 0.0f, sw, th, x, y, w, h);
}

// The label of a candidate with its box; false when it has no text to show.
bool cand_label(const cand& c, label* l) {
  const int th = gfx_text_height(c.font);
  const char* text = texts + c.text;
  int tw = c.tw > 0 ? c.tw : gfx_text_width(text, c.font);
  if (th <= 0 || (tw <= 0 && !is_point(c.kind))) return false;
  *l = label{c.kind, 0, 0, 0, 0, c.x, c.y, c.angle, text, c.c, c.halo, c.font, c.icon};
  if (!is_point(c.kind)) {
    text_box(c.x, c.y, c.angle, tw, th, &l->x, &l->y, &l->w, &l->h);
    return true;
  }
  // Symbol centred on the point, the name (if any) centred below it.
  int sx, sy, sbw, sbh;
  symbol_box(c, th, &sx, &sy, &sbw, &sbh);
  l->x = sx, l->y = sy, l->w = sbw, l->h = sbh;
  if (tw > 0) {
    int nx, ny, nw, nh;
    text_box(c.x, c.y + name_below(*l, th), 0.0f, tw, th, &nx, &ny, &nw, &nh);
    int x1 = std::max(sx + sbw, nx + nw), y1 = std::max(sy + sbh, ny + nh);
    l->x = std::min(sx, nx);
    l->y = std::min(sy, ny);
    l->w = x1 - l->x;
    l->h = y1 - l->y;
  }
  return true;
}

void draw_placed(const label& l, const cand& c) {
  if (!is_point(l.kind)) {
    gfx_img_draw_label(cur_img, l.cx, l.cy, l.angle, l.text, l.c, l.halo, l.font);
    return;
  }
  if (l.icon >= 0)
    gfx_img_draw_icon(cur_img, static_cast<int>(l.cx), static_cast<int>(l.cy), l.icon);
  else
    gfx_img_draw_label(cur_img, l.cx, l.cy, 0.0f, c.symbol, l.c, l.halo);
  if (l.text[0]) gfx_img_draw_label(cur_img, l.cx, l.cy + name_below(l, gfx_text_height()), 0.0f, l.text, l.c, l.halo);
}

// Upright: a text turned by more than a quarter turn would read upside down.
float upright(float angle) {
  if (angle >= 90.0f) return angle - 180.0f;
  if (angle < -90.0f) return angle + 180.0f;
  return angle;
}

// Distance of p from the line through a and b (|ab| = len > 0).
float off_chord(iPoint a, iPoint b, float len, iPoint p) {
  float cr = static_cast<float>(b.x - a.x) * static_cast<float>(p.y - a.y) -
             static_cast<float>(b.y - a.y) * static_cast<float>(p.x - a.x);
  return std::fabs(cr) / len;
}

float seg_len(iPoint a, iPoint b) { return std::hypot(static_cast<float>(b.x - a.x), static_cast<float>(b.y - a.y)); }

// The end of the straight stretch that starts at point i: the last point j such
// that every point between lies within STREET_SAG of the chord i-j and the road
// does not double back.
int stretch_end(const iPoint* pts, int n, int i) {
  int best = i + 1;
  float arc = seg_len(pts[i], pts[i + 1]);
  for (int j = i + 2; j < n && j - i <= STREET_RUN_MAX; j++) {
    arc += seg_len(pts[j - 1], pts[j]);
    float chord = seg_len(pts[i], pts[j]);
    if (chord < 1.0f || chord < 0.95f * arc) break;
    bool straight = true;
    for (int k = i + 1; k < j && straight; k++) straight = off_chord(pts[i], pts[j], chord, pts[k]) <= STREET_SAG;
    if (!straight) break;
    best = j;
  }
  return best;
}

// The pieces of one street: the importer splits ways at junctions and block
// borders, so a street name is placed along the chain its same-named pieces of one
// style form end to end.
struct piece {
  int text;             // name in the text store
  int pt, n;            // points in piece_pts
  uint64_t id;
  uint16_t subid;
  struct color* fill;   // body colour and drawn width of the road
  float width;
  int kind;             // LABEL_street or LABEL_river
  bool used;
};
piece* pieces = nullptr;
int piece_cnt = 0, piece_cap = 0;
iPoint* piece_pts = nullptr;
int piece_pts_len = 0, piece_pts_cap = 0;
int* piece_order = nullptr;
int piece_order_cap = 0;
iPoint* chain_pts = nullptr;  // the chain being labelled
int chain_len = 0, chain_pts_cap = 0;

bool same_street(const piece& a, const piece& b) {
  return a.kind == b.kind && a.fill == b.fill && a.width == b.width && !strcmp(texts + a.text, texts + b.text);
}

bool piece_before(int a, int b) {
  const piece &p = pieces[a], &q = pieces[b];
  if (p.kind != q.kind) return p.kind < q.kind;
  if (p.fill != q.fill) return p.fill < q.fill;
  if (p.width != q.width) return p.width < q.width;
  int c = strcmp(texts + p.text, texts + q.text);
  if (c) return c < 0;
  if (p.id != q.id) return p.id < q.id;
  return p.subid < q.subid;
}

bool near(iPoint a, iPoint b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1; }

// Appends the points of piece p to the chain, forwards or backwards, without the
// point that joins them.
bool chain_append(const piece& p, bool backwards, bool skip_first) {
  if (!grow_to(&chain_pts, &chain_pts_cap, chain_len + p.n, "labels street chain")) return false;
  for (int k = skip_first ? 1 : 0; k < p.n; k++) chain_pts[chain_len++] = piece_pts[p.pt + (backwards ? p.n - 1 - k : k)];
  return true;
}

// Grows the chain at its tail with unused pieces of the group [g0, g1).
void chain_extend(int g0, int g1, uint64_t* id) {
  for (bool grown = true; grown;) {
    grown = false;
    for (int k = g0; k < g1 && !grown; k++) {
      piece& q = pieces[piece_order[k]];
      if (q.used) continue;
      iPoint tail = chain_pts[chain_len - 1];
      bool fwd = near(piece_pts[q.pt], tail), back = !fwd && near(piece_pts[q.pt + q.n - 1], tail);
      if (!fwd && !back) continue;
      q.used = true;
      *id = std::min(*id, q.id);
      grown = chain_append(q, back, true);
    }
  }
}

void chain_reverse() { std::reverse(chain_pts, chain_pts + chain_len); }

// River names: a light blue that stands out from the black map and from water.
struct color* river_text() {
  static struct color c;
  if (!c.alloc) color_alloc(&c, 150 * 257, 200 * 257, 255 * 257);
  return &c;
}

// Street candidates along the chain, on every straight stretch long enough for the
// name.
void street_candidates(const piece& p, uint64_t id, int tw, int th) {
  const iPoint* pts = chain_pts;
  const int n = chain_len;
  const float need = static_cast<float>(tw) + 2 * STREET_PAD;
  float total = 0;
  for (int k = 1; k < n; k++) total += seg_len(pts[k - 1], pts[k]);
  if (total < need) return;
  // On a road wide enough to hold it the name is written on the road, in black or
  // white, whichever stands out from the road, with a halo of the road's colour;
  // beside a thin road it is white with the background's halo.
  struct color* tc = p.kind == LABEL_river ? river_text() : &color[COLOR_white][3];
  struct color* hc = &color_bg;
  if (p.kind == LABEL_street && p.width >= static_cast<float>(th) - 2) {
    tc = label_contrast(*p.fill, color_bg) >= label_contrast(*p.fill, color[COLOR_white][3]) ? &color_bg
                                                                                         : &color[COLOR_white][3];
    hc = p.fill;
  }
  // Candidates every STREET_STEP pixels along each stretch, the middle one first;
  // placement keeps one per LABEL_STREET_REPEAT (repeats_nearby).
  for (int i = 0; i < n - 1;) {
    const int j = stretch_end(pts, n, i);
    const float chord = seg_len(pts[i], pts[j]);
    if (chord >= need) {
      const float dx = static_cast<float>(pts[j].x - pts[i].x), dy = static_cast<float>(pts[j].y - pts[i].y);
      const float angle = upright(static_cast<float>(std::atan2(dy, dx) * 180.0 / M_PI));
      const int steps = static_cast<int>((chord - need) / STREET_STEP);
      const float first = (chord - steps * STREET_STEP) / 2.0f;
      for (int k = 0; k <= steps; k++) {
        const float at = first + k * STREET_STEP;
        const float x = static_cast<float>(pts[i].x) + dx * at / chord, y = static_cast<float>(pts[i].y) + dy * at / chord;
        if (!inside_image(x, y)) continue;
        cand* c = cand_new();
        if (!c) return;
        c->kind = static_cast<uint8_t>(p.kind);
        c->prio = static_cast<uint8_t>(kind_prio(p.kind));
        c->icon = -1;
        c->weight = static_cast<uint32_t>(std::min(total, 4e9f));
        c->id = id;
        c->pref = static_cast<int>(std::fabs(at - chord / 2.0f));
        c->text = p.text;
        c->tw = tw;
        c->x = x;
        c->y = y;
        c->angle = angle;
        c->c = tc;
        c->halo = hc;
      }
    }
    i = j;
  }
}

// Chains the street pieces and turns each chain into candidates.
void streets_place() {
  if (!piece_cnt || !grow_to(&piece_order, &piece_order_cap, piece_cnt, "labels streets")) return;
  for (int i = 0; i < piece_cnt; i++) piece_order[i] = i;
  std::sort(piece_order, piece_order + piece_cnt, piece_before);
  const int th = gfx_text_height();
  for (int g0 = 0, g1; g0 < piece_cnt; g0 = g1) {
    const piece& first = pieces[piece_order[g0]];
    for (g1 = g0 + 1; g1 < piece_cnt && same_street(first, pieces[piece_order[g1]]);) g1++;
    const int tw = gfx_text_width(texts + first.text);
    if (tw <= 0 || th <= 0) continue;
    for (int k = g0; k < g1; k++) {
      piece& p = pieces[piece_order[k]];
      if (p.used) continue;
      p.used = true;
      uint64_t id = p.id;
      chain_len = 0;
      if (!chain_append(p, false, false)) return;
      chain_extend(g0, g1, &id);
      chain_reverse();
      chain_extend(g0, g1, &id);
      street_candidates(p, id, tw, th);
    }
  }
}

bool fits(const label& l) {
  if (l.x < 0 || l.y < 0 || l.x + l.w > cur_img->width || l.y + l.h > cur_img->height) return false;
  return !collides(l) && !((l.kind == LABEL_street || l.kind == LABEL_river) && repeats_nearby(l));
}

// Whether l can be placed; a place's name that meets another may also sit just
// above, below, right or left of its point (tried in that order, moved in l).
bool place_free(label* l) {
  if (fits(*l)) return true;
  if (l->kind != LABEL_town && l->kind != LABEL_place) return false;
  const float dx = l->w / 2.0f + 2, dy = l->h / 2.0f + 1;
  const float moves[][2] = {{0, -dy}, {0, dy}, {dx, 0}, {-dx, 0}};
  for (const auto& m : moves) {
    label t = *l;
    t.cx += m[0];
    t.cy += m[1];
    t.x += static_cast<int>(std::lround(m[0]));
    t.y += static_cast<int>(std::lround(m[1]));
    if (fits(t)) {
      *l = t;
      return true;
    }
  }
  return false;
}

}  // namespace

double label_luminance(const struct color& c) {
  auto lin = [](unsigned v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.col & 0xff) + 0.7152 * lin((c.col >> 8) & 0xff) + 0.0722 * lin((c.col >> 16) & 0xff);
}

double label_contrast(const struct color& a, const struct color& b) {
  double la = label_luminance(a), lb = label_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct color* label_halo(const struct color& c) {
  return label_contrast(c, color_bg) >= label_contrast(c, color[COLOR_white][3]) ? &color_bg : &color[COLOR_white][3];
}

void labels_start(image* img, float scale) {
  cur_img = img;
  cur_scale = scale;
  cand_cnt = 0;
  texts_len = 0;
  piece_cnt = 0;
  piece_pts_len = 0;
  labels_placed_cnt = 0;
}

int labels_place_size(const map_place* mp) {
  int t = mp->type;
  if (t == MAP_PLACE_village && mp->population >= 10000) t = MAP_PLACE_town;
  if (t == MAP_PLACE_town && mp->population >= 100000) t = MAP_PLACE_city;
  return t;
}

void labels_add_place(const map_place* mp, iPoint p) {
  if (!mp->name || !mp->name[0] || !inside_image(static_cast<float>(p.x), static_cast<float>(p.y))) return;
  int t = text_add(mp->name, LABEL_TEXTMAX + 4);
  cand* c = t >= 0 ? cand_new() : nullptr;
  if (!c) return;
  const int size = labels_place_size(mp);
  const bool town = size == MAP_PLACE_city || size == MAP_PLACE_town || size == MAP_PLACE_village;
  c->kind = town ? LABEL_town : LABEL_place;
  c->prio = static_cast<uint8_t>(kind_prio(c->kind));
  c->rank = static_cast<uint8_t>(place_rank(size));
  c->font = size == MAP_PLACE_city ? GFX_FONT_CITY : size == MAP_PLACE_town ? GFX_FONT_TOWN : GFX_FONT_TEXT;
  c->weight = mp->population;
  c->id = mp->id;
  c->text = t;
  c->x = static_cast<float>(p.x);
  c->y = static_cast<float>(p.y);
  c->c = town ? &color[COLOR_white][3] : &color[COLOR_bluegray][2];
  c->halo = label_halo(*c->c);
}

void labels_add_poi(const map_poi* poi, iPoint p) {
  if (!inside_image(static_cast<float>(p.x), static_cast<float>(p.y))) return;
  const bool named = cur_scale < LABEL_POI_NAME_SCALE && poi->name;
  int t = text_add(named ? poi->name : "", LABEL_TEXTMAX + 4);
  cand* c = t >= 0 ? cand_new() : nullptr;
  if (!c) return;
  const bool icon = poi->type < MAP_POI_unknown;
  const bool camp = poi->type == MAP_POI_campsite;
  c->kind = icon ? LABEL_icon : LABEL_poi;
  c->prio = static_cast<uint8_t>(kind_prio(c->kind));
  c->rank = poi->type;
  c->id = poi->id;
  c->text = t;
  c->icon = icon ? poi->type : -1;
  c->symbol = camp ? "C" : "?";
  c->x = static_cast<float>(p.x);
  c->y = static_cast<float>(p.y);
  c->c = icon ? &color[COLOR_white][3] : &color[COLOR_red][3];
  c->halo = label_halo(*c->c);
}

namespace {

void add_piece(const map_way* mw, const iPoint* pts, int n, struct color* fill, float width, int kind) {
  const char* name = mw->name[0] ? mw->name : mw->ref;
  if (n < 2 || !name[0]) return;
  // Pieces off the image (the blocks around the view reach well beyond it) cannot
  // carry a name; a margin keeps those that join pieces on it.
  const iRect bb = ipoints_bounds(pts, n);
  if (bb.x1 < -STREET_MARGIN || bb.y1 < -STREET_MARGIN || bb.x0 > cur_img->width + STREET_MARGIN ||
      bb.y0 > cur_img->height + STREET_MARGIN)
    return;
  int t = text_add(name, MAP_W_NAMELEN);
  if (t < 0 || !grow_to(&pieces, &piece_cap, piece_cnt + 1, "labels streets") ||
      !grow_to(&piece_pts, &piece_pts_cap, piece_pts_len + n, "labels street points"))
    return;
  memcpy(piece_pts + piece_pts_len, pts, static_cast<size_t>(n) * sizeof(iPoint));
  pieces[piece_cnt++] = {t, piece_pts_len, n, mw->id, mw->subid, fill, width, kind, false};
  piece_pts_len += n;
}

}  // namespace

void labels_add_street(const map_way* mw, const iPoint* pts, int n, struct color* fill, float width) {
  if (cur_scale < LABEL_STREET_SCALE) add_piece(mw, pts, n, fill, width, LABEL_street);
}

void labels_add_river(const map_way* mw, const iPoint* pts, int n, struct color* fill, float width) {
  if (cur_scale < LABEL_RIVER_SCALE) add_piece(mw, pts, n, fill, width, LABEL_river);
}

void labels_finish() {
  labels_placed_cnt = 0;
  cell_cnt = 0;
  streets_place();
  if (!cur_img || !cand_cnt) return;
  grid_w = (cur_img->width + GRID_CELL - 1) / GRID_CELL;
  grid_h = (cur_img->height + GRID_CELL - 1) / GRID_CELL;
  if (!grow_to(&grid_head, &grid_cap, grid_w * grid_h, "labels grid") ||
      !grow_to(&order, &order_cap, cand_cnt, "labels order"))
    return;
  std::fill(grid_head, grid_head + grid_w * grid_h, -1);
  for (int i = 0; i < cand_cnt; i++) order[i] = i;
  std::sort(order, order + cand_cnt, cand_before);

  for (int k = 0; k < cand_cnt; k++) {
    const cand& c = cands[order[k]];
    label l;
    if (!cand_label(c, &l) || !place_free(&l)) continue;
    if (!grow_to(&labels_placed, &placed_cap, labels_placed_cnt + 1, "labels placed")) break;
    labels_placed[labels_placed_cnt] = l;
    if (!grid_add(labels_placed_cnt)) break;
    labels_placed_cnt++;
    draw_placed(l, c);
  }
}

void labels_shutdown() {
  void* bufs[] = {cands, texts, order, grid_head, cell_entries, labels_placed, pieces, piece_pts, piece_order, chain_pts};
  for (void* b : bufs) ml_free(b);
  cands = nullptr, texts = nullptr, order = nullptr, grid_head = nullptr, cell_entries = nullptr;
  labels_placed = nullptr, pieces = nullptr, piece_pts = nullptr, piece_order = nullptr, chain_pts = nullptr;
  cand_cap = texts_cap = order_cap = grid_cap = cell_cap = placed_cap = 0;
  piece_cap = piece_pts_cap = piece_order_cap = chain_pts_cap = 0;
  cand_cnt = texts_len = piece_cnt = piece_pts_len = chain_len = cell_cnt = labels_placed_cnt = 0;
  cur_img = nullptr;
}
