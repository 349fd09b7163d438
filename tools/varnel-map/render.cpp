// render: one view of a map directory drawn by the program's own renderer, offscreen,
// into a PNG; with --labels also the placed labels, one JSON object a line, boxes in
// pixels of the PNG. Outputs replace their files only when complete (core/file_replace).
#include <QGuiApplication>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "draw/labels.h"
#include "draw/renderer.h"
#include "draw/surface.h"
#include "draw/surface_qt.h"
#include "draw/view.h"
#include "map/block_cache.h"
#include "tools/varnel-map/commands.h"
#include "tools/varnel-map/tool_log.h"

namespace {

const char* const RENDER_USAGE =
    "usage: varnel-map render DIR --lon LON --lat LAT --scale KM_PER_PX [--size WxH] -o VIEW.png\n"
    "                         [--labels LABELS.jsonl] [-v]\n"
    "  DIR: a map directory (its .mapdata files), or a tree built by varnel-map build\n"
    "  --scale 0.001 to 0.5 kilometres per pixel; --size defaults to 240x320\n";

// The tool's own messages; the renderer's debug log goes to stderr, which is sent
// to /dev/null unless -v is given.
FILE* terr = stderr;

int fail(const char* fmt, const char* arg) {
  fprintf(terr, "varnel-map render: ");
  fprintf(terr, fmt, arg);
  fputc('\n', terr);
  return 1;
}

bool parse_float(const char* s, float lo, float hi, float* out) {
  char* end = nullptr;
  errno = 0;
  double v = strtod(s, &end);
  const float f = static_cast<float>(v);  // compared as the view keeps it
  if (errno || end == s || *end || !std::isfinite(v) || f < lo || f > hi) return false;
  *out = f;
  return true;
}

bool parse_size(const char* s, int* w, int* h) {
  int n = 0;
  if (sscanf(s, "%dx%d%n", w, h, &n) != 2 || s[n] || *w <= 0 || *h <= 0 || *w > 20000 || *h > 20000) return false;
  return true;
}

bool has_mapdata(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    size_t n = strlen(e->d_name);
    if (n > 8 && !strcmp(e->d_name + n - 8, ".mapdata")) found = true;
  }
  closedir(d);
  return found;
}

// The map directory with its trailing separator: DIR itself, or DIR/varnel/map/ of a
// built tree. Empty when neither holds a map file.
std::string map_dir(const char* dir) {
  std::string d = dir;
  if (d.empty() || d.back() != '/') d += '/';
  if (has_mapdata(d)) return d;
  if (has_mapdata(d + "varnel/map/")) return d + "varnel/map/";
  return "";
}

bool json_text(file_replace* f, const char* s) {
  file_replace_write(f, "\"", 1);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++) {
    if (*p == '"' || *p == '\\')
      file_replace_printf(f, "\\%c", *p);
    else if (*p < 0x20)
      file_replace_printf(f, "\\u%04x", *p);
    else
      file_replace_write(f, p, 1);
  }
  return file_replace_write(f, "\"", 1) == 0;
}

const char* kind_name(int kind) {
  switch (kind) {
    case LABEL_place: return "place";
    case LABEL_town: return "town";
    case LABEL_street: return "street";
    case LABEL_river: return "river";
    case LABEL_icon: return "icon";
    default: return "poi";
  }
}

// The labels whose box meets the view, in placement order, shifted by (ox, oy)
// from map image to view pixels. 0 when a write failed.
int write_labels(file_replace* f, int ox, int oy, int vw, int vh) {
  for (int i = 0; i < labels_placed_cnt; i++) {
    const label& l = labels_placed[i];
    int x = l.x - ox, y = l.y - oy;
    if (x + l.w <= 0 || y + l.h <= 0 || x >= vw || y >= vh) continue;
    file_replace_printf(f, "{\"text\":");
    json_text(f, l.text);
    file_replace_printf(f, ",\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"kind\":\"%s\"}\n", x, y, l.w, l.h,
                        kind_name(l.kind));
  }
  return f->error == 0;
}

}  // namespace

namespace {

// What the command line asks for.
struct render_args {
  const char* dir = nullptr;
  const char* out = nullptr;
  const char* labels_out = nullptr;
  float lon = NAN, lat = NAN, scale = NAN;
  int w = 240, h = 320;
  bool verbose = false;
};

// Reads the arguments into a; -1 when they are complete, else the exit status (2,
// with the message printed).
int parse_args(int argc, char** argv, render_args* a) {
  for (int i = 1; i < argc; i++) {
    const char* o = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!strcmp(o, "-v") || !strcmp(o, "--verbose")) {
      a->verbose = true;
    } else if (o[0] == '-' && o[1] && !v) {
      fprintf(stderr, "varnel-map render: %s needs a value\n%s", o, RENDER_USAGE);
      return 2;
    } else if (!strcmp(o, "--lon")) {
      if (!parse_float(v, -180.0f, 180.0f, &a->lon)) return fail("--lon wants degrees within -180 and 180, not '%s'", v), 2;
      i++;
    } else if (!strcmp(o, "--lat")) {
      if (!parse_float(v, -90.0f, 90.0f, &a->lat)) return fail("--lat wants degrees within -90 and 90, not '%s'", v), 2;
      i++;
    } else if (!strcmp(o, "--scale")) {
      if (!parse_float(v, VIEW_SCALE_MIN, VIEW_SCALE_MAX, &a->scale))
        return fail("--scale wants kilometres per pixel within 0.001 and 0.5, not '%s'", v), 2;
      i++;
    } else if (!strcmp(o, "--size")) {
      if (!parse_size(v, &a->w, &a->h)) return fail("--size wants WxH, each 1 to 20000 pixels, not '%s'", v), 2;
      i++;
    } else if (!strcmp(o, "-o")) {
      a->out = argv[++i];
    } else if (!strcmp(o, "--labels")) {
      a->labels_out = argv[++i];
    } else if (o[0] == '-' && o[1]) {
      fprintf(stderr, "varnel-map render: unknown option '%s'\n%s", o, RENDER_USAGE);
      return 2;
    } else if (!a->dir) {
      a->dir = o;
    } else {
      fprintf(stderr, "varnel-map render: one map directory only ('%s')\n%s", o, RENDER_USAGE);
      return 2;
    }
  }
  if (!a->dir || !a->out || std::isnan(a->lon) || std::isnan(a->lat) || std::isnan(a->scale)) {
    fputs(RENDER_USAGE, stderr);
    return 2;
  }
  return -1;
}

}  // namespace

int mapcmd_render(int argc, char** argv) {
  render_args args;
  if (int rc = parse_args(argc, argv, &args); rc >= 0) return rc;
  const char *dir = args.dir, *out = args.out, *labels_out = args.labels_out;
  const float lon = args.lon, lat = args.lat, scale = args.scale;
  const int w = args.w, h = args.h;
  std::string mapdir = map_dir(dir);
  if (mapdir.empty()) return fail("no .mapdata files in %s (nor in its varnel/map/)", dir);
  if (mapdir.size() >= sizeof datapath) return fail("map directory path too long: %s", mapdir.c_str());
  if (!args.verbose) terr = tool_quiet_log();

  // The tool never shows a window: the offscreen platform needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int qargc = 1;
  static char qname[] = "varnel-map";
  static char* qargv[] = {qname, nullptr};
  QGuiApplication app(qargc, qargv);

  snprintf(datapath, sizeof datapath, "%s", mapdir.c_str());
  config_draw_init();
  map_init();
  gfx_window_resize(w, h);
  draw_screensize = {w, h};
  view_lon = lon;
  view_lat = lat;
  draw_setscalef(scale);
  if (!draw_images_fit()) return fail("cannot make a view of %s pixels", (std::to_string(w) + "x" + std::to_string(h)).c_str());
  draw_map();
  if (!draw_mapcopy()) return fail("the view does not fit its map image (%s)", out);

  // The labels are written out before the image replaces an old one, and replace
  // theirs only once the image is in place.
  file_replace lf;
  if (labels_out && file_replace_open(&lf, labels_out) != 0)
    return fail("cannot write %s", (std::string(labels_out) + ": " + file_replace_error()).c_str());
  int ox = img_map->width / 2 - img_screen->width / 2, oy = img_map->height / 2 - img_screen->height / 2;
  if (labels_out && !write_labels(&lf, ox, oy, w, h)) {
    file_replace_abort(&lf);
    return fail("cannot write %s", (std::string(labels_out) + ": " + file_replace_error()).c_str());
  }
  if (!gfx_img_save(img_screen, out)) {
    if (labels_out) file_replace_abort(&lf);
    return fail("cannot write %s", (std::string(out) + ": " + file_replace_error()).c_str());
  }
  if (labels_out && file_replace_commit(&lf) != 0)
    return fail("cannot write %s", (std::string(labels_out) + ": " + file_replace_error()).c_str());
  return 0;
}
