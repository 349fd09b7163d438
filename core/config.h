// Paths, the configuration file config.cfg and the draw style tables.
// Paths always end in a path separator; style tables hold the built-in values
// after config_draw_init and are never changed by the configuration. The keys of
// config.cfg belong to the modules whose state they set: each module defines its
// config_key records and the program adds them, so this file knows no subsystem.
#pragma once

#include <cstdint>

#include "core/color.h"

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
// draw_type holds the way types first, then the area types from DRAW_TYPE_AREA on.
constexpr int DRAW_TYPE_AREA = CONFIG_WAYTYPES;
constexpr int DRAW_TYPE_MAX = CONFIG_WAYTYPES + CONFIG_AREATYPES;
// Until the first scale sets the bands, every way type and the first three area
// types (residential, industrial, water) are shown.
constexpr int DRAW_TYPE_START_AREAS = 3;

extern color color[COLOR_MAX][4];
extern line_style draw_linestyle[CONFIG_WAYTYPES];
extern struct color color_polygon[CONFIG_AREATYPES];
extern struct color color_bg;
extern struct color color_fg;
extern int draw_type[DRAW_TYPE_MAX];

// One key of config.cfg. parse gets the text after '=' (trimmed, never empty) and
// returns 0 when it took it, or -1 to refuse it, in which case def is parsed instead
// and a line is logged. print writes the current value as config_save stores it.
struct config_key {
  const char* name;                      // lower case, as in the file
  const char* def;                       // the built-in value, as text
  int (*parse)(const char* value);
  void (*print)(char* out, int len);
};

constexpr int CONFIG_KEYS_MAX = 32;

// Adds a key; config_save writes the keys in the order they were added. Adding the
// same record again does nothing and returns 0; another record of a name already
// known, or more than CONFIG_KEYS_MAX keys, is refused with -1 and a log line.
int config_key_add(const config_key* key);
// Forgets every key (for tests that build their own set).
void config_keys_clear();
// Applies value to the key called name as a line of config.cfg would: 0 when the
// key took it, -1 when the key is unknown, the value empty (both change nothing)
// or refused by the key (then its default applies).
int config_set(const char* name, const char* value);

// The keys this module owns: datapath, logpath, map_host and map_port.
extern const config_key config_datapath_key;
extern const config_key config_logpath_key;
extern const config_key config_map_host_key;
extern const config_key config_map_port_key;

// Finds the documents folder, creates the directories, starts the log and fills
// the style tables. Can't fail; without a documents folder configpath stays "".
void config_init();
// Reads config.cfg into the keys added so far; a missing file keeps the values
// as they are, unknown keys and lines without '=' or value are skipped. A file
// that is not a regular one (a FIFO) is not read, with a log line.
void config_load();
// Writes config.cfg through a temporary file renamed over it: each line of a known
// key gets its value, every other line (comments, unknown keys) stays as it is,
// keys the file lacks are added at its end; a file that would not change is not
// written. Returns 0, or -1 on failure (logged, reason in config_save_error): the
// old file stays.
int config_save();
extern char config_save_error[256];
void config_draw_init();
void config_draw_init_color();

// The user's documents folder, created if missing ("" when there is no home).
// Honours the XDG user-dirs setting. Returns 1 on success.
int config_documents_folder(char* out, int len);
