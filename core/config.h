// Paths, the configuration file config.cfg and the draw style tables.
// Paths always end in a path separator; style tables hold the built-in values
// after config_draw_init and are never changed by the configuration.
#pragma once

#include <cstdint>

constexpr int CONFIG_PATHLEN = 128;

extern char configpath[CONFIG_PATHLEN];
extern char datapath[CONFIG_PATHLEN];
extern char logpath[CONFIG_PATHLEN];
extern char cachepath[CONFIG_PATHLEN];

// The map server the download fetches from (config keys map_host, map_port).
extern char map_host[CONFIG_PATHLEN];
extern char map_port[16];

enum { APPSTATUS_nothing = 0, APPSTATUS_loadfromweb = 1, APPSTATUS_saveall = 2 };
extern int app_status;

struct color {
  uint16_t r, g, b;
  int alloc;      // non-zero once the surface's objects exist
  uint32_t col;   // device colour: red bits 0-7, green 8-15, blue 16-23
  void* brush;    // surface's fill object (owned by the graphics surface)
  void* pen;      // surface's 1-pixel line object
};

struct line_style {
  color borderc;  // outline of a way
  color c;        // body of a way
  float width;    // pixels; 0 is the thinnest line
};

enum {
  COLOR_white = 0,
  COLOR_red,
  COLOR_blue,
  COLOR_green,
  COLOR_brown,
  COLOR_pink,
  COLOR_yellow,
  COLOR_greengray,
  COLOR_redgray,
  COLOR_bluegray,
  COLOR_MAX
};

constexpr int CONFIG_WAYTYPES = 10;   // MWAY_MAX
constexpr int CONFIG_AREATYPES = 13;  // MAREA_MAX
constexpr int DRAW_TYPE_MAX = 23;

extern color color[COLOR_MAX][4];
extern line_style draw_linestyle[CONFIG_WAYTYPES];
extern struct color color_polygon[CONFIG_AREATYPES];
extern struct color color_bg;
extern struct color color_fg;
extern int draw_type[DRAW_TYPE_MAX];

// Finds the documents folder, creates the directories, starts the log and fills
// the style tables. Can't fail; without a documents folder configpath stays "".
void config_init();
// Reads config.cfg (a missing file keeps the built-in values), then the favourites.
void config_load();
// Writes config.cfg through a temporary file renamed over it; on failure the old
// file stays and the failure is logged.
void config_save();
void config_draw_init();
void config_draw_init_color();

// The user's documents folder, created if missing ("" when there is no home).
// Honours the XDG user-dirs setting. Returns 1 on success.
int config_documents_folder(char* out, int len);
