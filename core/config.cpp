// Configuration and draw styles. config.cfg is key=value text; unknown keys and
// malformed lines are skipped so an old or hand-edited file never stops a start.
// The keys come from the modules through config_key_add; the file lists them in
// the order they were added.
#include "core/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_replace.h"
#include "core/log.h"

char configpath[CONFIG_PATHLEN] = "";
char datapath[CONFIG_PATHLEN] = "map/";
char logpath[CONFIG_PATHLEN] = "logs/";
// What a refused logpath line falls back to: the documents folder's log directory
// once config_init has found it, so a bad line never moves the logs elsewhere.
namespace {
char logpath_default[CONFIG_PATHLEN] = "logs/";
}
char cachepath[CONFIG_PATHLEN] = "cache/";
char map_host[CONFIG_PATHLEN] = "localhost";
char map_port[16] = "80";
int app_status = APPSTATUS_nothing;

struct color color[COLOR_MAX][4];
line_style draw_linestyle[CONFIG_WAYTYPES];
struct color color_polygon[CONFIG_AREATYPES];
struct color color_bg;
struct color color_fg;
int draw_type[DRAW_TYPE_MAX];

namespace {

// mkdir of a path given with its final separator; the separator is cut first.
void create_dir(const char* path) {
  char dir[CONFIG_PATHLEN];
  snprintf(dir, sizeof(dir), "%s", path);
  size_t n = strlen(dir);
  if (n > 0 && dir[n - 1] == '/') dir[n - 1] = 0;
  if (!dir[0] || dir_exist(dir)) return;
  d_printf("create config dir:%s", dir);
  if (mkdir(dir, 0755) != 0 && errno != EEXIST) d_printf("create config dir:%s failed: %s", dir, strerror(errno));
}

// mkdir -p for the documents folder itself.
int create_dirs(const char* path) {
  char buf[512];
  snprintf(buf, sizeof(buf), "%s", path);
  for (char* p = buf + 1; *p; p++) {
    if (*p != '/') continue;
    *p = 0;
    if (mkdir(buf, 0755) != 0 && errno != EEXIST) return 0;
    *p = '/';
  }
  if (mkdir(buf, 0755) != 0 && errno != EEXIST) return 0;
  return dir_exist(buf) != nullptr;
}

void trim_right(char* s) {
  size_t n = strlen(s);
  while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1]))) s[--n] = 0;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs, "$HOME/..." expanded; 0 when not set there.
int read_user_dirs(const char* home, char* out, int len) {
  char fn[512];
  const char* cfg = getenv("XDG_CONFIG_HOME");
  if (cfg && cfg[0])
    snprintf(fn, sizeof(fn), "%s/user-dirs.dirs", cfg);
  else
    snprintf(fn, sizeof(fn), "%s/.config/user-dirs.dirs", home);
  FILE* f = fopen(fn, "r");
  if (!f) return 0;
  char line[1024];
  int found = 0;
  while (fgets(line, sizeof(line), f)) {
    const char* key = "XDG_DOCUMENTS_DIR=\"";
    char* p = strstr(line, key);
    if (p != line) continue;
    p += strlen(key);
    char* q = strchr(p, '"');
    if (!q) continue;
    *q = 0;
    if (strncmp(p, "$HOME", 5) == 0)
      snprintf(out, static_cast<size_t>(len), "%s%s", home, p + 5);
    else if (p[0] == '/')
      snprintf(out, static_cast<size_t>(len), "%s", p);
    else
      continue;
    found = 1;
  }
  fclose(f);
  return found;
}

}  // namespace

int config_documents_folder(char* out, int len) {
  const char* home = getenv("HOME");
  if (!home || !home[0]) return 0;
  char dir[512];
  if (!read_user_dirs(home, dir, sizeof(dir))) snprintf(dir, sizeof(dir), "%s/Documents", home);
  size_t n = strlen(dir);
  while (n > 1 && dir[n - 1] == '/') dir[--n] = 0;
  if (!create_dirs(dir)) return 0;
  snprintf(out, static_cast<size_t>(len), "%s", dir);
  return 1;
}

void config_init() {
  char docs[CONFIG_PATHLEN];
  if (config_documents_folder(docs, sizeof(docs))) {
    snprintf(configpath, sizeof(configpath), "%s/Varnel/", docs);
    snprintf(logpath, sizeof(logpath), "%s/Varnel/Logdir/", docs);
    snprintf(logpath_default, sizeof(logpath_default), "%s", logpath);
  }
  d_print_init();
  if (configpath[0]) {
    create_dir(configpath);
  } else {
    d_printf("config_init: no documents folder, using the working directory");
  }
  create_dir(logpath);
  config_draw_init();
  app_status = APPSTATUS_nothing;
}

namespace {

const config_key* keys[CONFIG_KEYS_MAX];  // in the order of the file
int nkeys = 0;

const config_key* find_key(const char* name) {
  for (int i = 0; i < nkeys; i++)
    if (strcmp(keys[i]->name, name) == 0) return keys[i];
  return nullptr;
}

// A directory setting: kept with a final separator, so file names can be appended.
// A path with no room left for the separator is refused rather than cut.
template <auto& dir>
int parse_dir(const char* value) {
  size_t n = strlen(value);
  bool slash = value[n - 1] == '/';
  if (n + (slash ? 0 : 1) >= sizeof(dir)) return -1;
  snprintf(dir, sizeof(dir), "%s%s", value, slash ? "" : "/");
  return 0;
}

// A text setting, cut to its buffer.
template <auto& field>
int parse_text(const char* value) {
  snprintf(field, sizeof(field), "%s", value);
  return 0;
}

template <auto& field>
void print_text(char* out, int len) {
  snprintf(out, static_cast<size_t>(len), "%s", field);
}

}  // namespace

const config_key config_datapath_key = {"datapath", "map/", parse_dir<datapath>, print_text<datapath>};
const config_key config_logpath_key = {"logpath", logpath_default, parse_dir<logpath>, print_text<logpath>};
const config_key config_map_host_key = {"map_host", "localhost", parse_text<map_host>, print_text<map_host>};
const config_key config_map_port_key = {"map_port", "80", parse_text<map_port>, print_text<map_port>};

int config_key_add(const config_key* key) {
  const config_key* known = find_key(key->name);
  if (known == key) return 0;
  if (known || nkeys == CONFIG_KEYS_MAX) {
    d_printf("config_key_add: %s refused (%s)", key->name, known ? "name taken" : "table full");
    return -1;
  }
  keys[nkeys++] = key;
  return 0;
}

void config_keys_clear() { nkeys = 0; }

int config_set(const char* name, const char* value) {
  const config_key* k = find_key(name);
  if (!k || !value || !value[0]) return -1;  // an empty value is skipped, as in the file
  if (k->parse(value) == 0) return 0;
  d_printf("config: %s=%s refused, using %s", name, value, k->def);
  k->parse(k->def);
  return -1;
}

namespace {

// The key of a "key = value" line (lower case) and its value, both trimmed; false
// for a blank line, a comment or a line without '=' or value.
bool line_setting(std::string line, std::string* key, std::string* value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  auto trim = [](std::string t) {
    size_t a = 0, b = t.size();
    while (a < b && isspace(static_cast<unsigned char>(t[a]))) a++;
    while (b > a && isspace(static_cast<unsigned char>(t[b - 1]))) b--;
    return t.substr(a, b - a);
  };
  *key = trim(line.substr(0, eq));
  *value = trim(line.substr(eq + 1));
  for (char& c : *key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return !key->empty() && !value->empty();
}

void config_filename(char* fn, size_t len) { snprintf(fn, len, "%s%s", configpath, "config.cfg"); }

}  // namespace

void config_load() {
  char fn[256];
  config_filename(fn, sizeof fn);
  d_printf("load config file:%s", fn);
  std::string text;
  file_read_user(fn, &text, "config_load");
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string::npos ? text.size() : lf;
    std::string key, value;
    if (line_setting(text.substr(at, end - at), &key, &value)) config_set(key.c_str(), value.c_str());
    at = end + 1;
  }
  d_printf("configdir: %s", configpath);
  d_printf("datadir: %s", datapath);
  d_printf("logdir: %s", logpath);
  d_printf("cachedir: %s", cachepath);
}

namespace {

std::string key_value(int i) {
  char value[512];
  keys[i]->print(value, sizeof(value));
  return value;
}

// The file as it is with the lines of known keys set to their values: comments,
// blank lines, unknown keys and lines whose value is already the one to write
// stay exactly as they are; keys the file lacks are added at its end.
std::string config_text(const std::string& old) {
  std::string out = old.empty() ? "# config file for varnel\n\n" : "";
  std::vector<bool> written(static_cast<size_t>(nkeys));
  for (size_t at = 0; at < old.size();) {
    size_t lf = old.find('\n', at);
    size_t end = lf == std::string::npos ? old.size() : lf + 1;
    std::string line = old.substr(at, end - at), key, value;
    at = end;
    int k = -1;
    if (line_setting(line, &key, &value))
      for (int i = 0; i < nkeys; i++)
        if (key == keys[i]->name) k = i;
    if (k >= 0 && key_value(k) != value) line = key + "=" + key_value(k) + (lf == std::string::npos ? "" : "\n");
    if (k >= 0) written[static_cast<size_t>(k)] = true;
    out += line;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (int i = 0; i < nkeys; i++)
    if (!written[static_cast<size_t>(i)]) out += std::string(keys[i]->name) + "=" + key_value(i) + "\n";
  return out;
}

}  // namespace

char config_save_error[256] = "";

int config_save() {
  char fn[256];
  config_filename(fn, sizeof fn);
  d_printf("save config file:%s", fn);
  std::string old;
  file_read_user(fn, &old, "config_save");
  std::string text = config_text(old);
  if (!old.empty() && text == old) return 0;  // nothing changed: the file is not touched
  // only a file that reached the disk completely replaces the old one
  if (file_replace_bytes(fn, text.data(), text.size()) != 0) {
    snprintf(config_save_error, sizeof config_save_error, "%s", file_replace_error());
    d_printf("config_save: could not write %s", fn);
    return -1;
  }
  config_save_error[0] = 0;
  return 0;
}

void config_draw_init_color() {
  static const uint16_t base[COLOR_MAX][3] = {
      {65535, 65535, 65535}, {65535, 0, 0},         {0, 0, 65535},         {0, 65535, 0},
      {65535, 32768, 0},     {65535, 0, 65535},     {65535, 65535, 0},     {40960, 65535, 40960},
      {65535, 40960, 40960}, {40960, 40960, 65535},
  };
  for (int i = 0; i < COLOR_MAX; i++) {
    const uint16_t* v = base[i];
    if (v[0] == 0 && v[1] == 0 && v[2] == 0) {
      d_printf("%s:%d not all colors have been defined..", __FILE__, __LINE__);
      errorexit(1);
    }
    color_alloc(&color[i][3], v[0], v[1], v[2]);
    for (int s = 0; s < 3; s++) {
      uint16_t ch[3];
      for (int k = 0; k < 3; k++) {
        if (i == COLOR_white)
          ch[k] = static_cast<uint16_t>(s == 0 ? 0 : v[k] * s / 4 - 1);
        else
          ch[k] = static_cast<uint16_t>(v[k] * (s + 1) / 4);
      }
      color_alloc(&color[i][s], ch[0], ch[1], ch[2]);
    }
  }

  struct wstyle {
    uint16_t r, g, b;
    float width;
  };
  static const wstyle ways[CONFIG_WAYTYPES] = {
      {65535, 65535, 32768, 4.0f}, {40960, 40960, 0, 3.0f},     {32768, 32768, 32768, 0.0f},
      {40960, 40960, 40960, 2.0f}, {16384, 40960, 16384, 0.0f}, {16384, 16384, 40960, 0.0f},
      {24576, 24576, 24576, 0.0f}, {24576, 24576, 24576, 0.0f}, {28672, 20480, 20480, 0.0f},
      {28672, 20480, 20480, 0.0f},
  };
  for (int t = 0; t < CONFIG_WAYTYPES; t++) {
    color_alloc(&draw_linestyle[t].borderc, 32768, 32768, 32768);
    color_alloc(&draw_linestyle[t].c, ways[t].r, ways[t].g, ways[t].b);
    draw_linestyle[t].width = ways[t].width;
  }

  static const uint16_t areas[CONFIG_AREATYPES][3] = {
      {8192, 8192, 8192},    {32768, 24576, 32768}, {16384, 16384, 65535}, {32768, 0, 32768},
      {8192, 32768, 8192},   {32768, 16384, 8192},  {0, 24576, 0},         {24576, 24576, 0},
      {8192, 8192, 8192},    {24576, 24576, 24576}, {65535, 0, 0},         {65535, 0, 0},
      {65535, 0, 0},
  };
  for (int t = 0; t < CONFIG_AREATYPES; t++) color_alloc(&color_polygon[t], areas[t][0], areas[t][1], areas[t][2]);

  color_alloc(&color_bg, 0, 0, 0);
  color_alloc(&color_fg, 32768, 32768, 32768);
}

void config_draw_init() {
  config_draw_init_color();
  color_classes_init();
  for (int i = 0; i < DRAW_TYPE_MAX; i++) draw_type[i] = i < DRAW_TYPE_AREA + DRAW_TYPE_START_AREAS ? 1 : 0;
}
