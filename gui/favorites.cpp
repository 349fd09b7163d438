// The favourites store and its file. Display-free: the window and the markers are
// in favorites_window.cpp. The file is plain text, one favourite per line:
//   7.100000 # 51.200000 :Home
// longitude, "#", latitude, ":" and the name up to the line end. Lines without
// both a ":" and a "#" (blank lines, comments) are not favourites. The file is the
// user's: a save keeps every line it did not change as it was read.
#include "gui/favorites.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/config.h"
#include "core/file_replace.h"
#include "core/log.h"

favorite* favorites = nullptr;
int favorites_alloc = 0;
int favorites_cnt = 0;
char favfilename[128];

char* fav_getfilename() {
  snprintf(favfilename, sizeof(favfilename), "%s/favorites.txt", configpath);
  return favfilename;
}

void fav_setname(char* dst, const char* name) {
  size_t n = strnlen(name, FAV_NAMELEN - 1);
  // Step back over continuation bytes so that the cut falls before a character.
  if (name[n] != 0)
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xc0) == 0x80) n--;
  memcpy(dst, name, n);
  dst[n] = 0;
}

namespace {

// Where each favourite came from, parallel to favorites[]: so that a save changes
// only what the user changed and keeps everything else of the file as it was read.
struct fav_origin {
  int line = -1;             // its line in fav_lines; -1 when added since
  bool renamed = false;      // the name changed: the line keeps its position text
  bool moved = false;        // overwritten whole: the line is written anew
  std::string name;          // the whole name (the store keeps 31 bytes of it)
};

std::vector<fav_origin> fav_origins;
std::vector<std::string> fav_lines;  // the file's lines as read, each with its line end
std::vector<bool> fav_line_fav;      // which of them were favourites
bool fav_dirty = false;

// One line of the file (without its line end) into f; 1 when it is a favourite,
// *name then the whole name after the first ":".
int fav_parse(const std::string& line, int lineno, const char* filename, favorite* f, std::string* name) {
  size_t colon = line.find(':');
  if (colon == std::string::npos || line.find('#') == std::string::npos) return 0;
  if (sscanf(line.c_str(), "%f # %f", &f->pos.lon, &f->pos.lat) != 2 || !std::isfinite(f->pos.lon) ||
      !std::isfinite(f->pos.lat) || std::fabs(f->pos.lon) > 180.0f || std::fabs(f->pos.lat) > 90.0f) {
    d_printf("fav_load: %s:%d: no position in '%.40s', line skipped", filename, lineno, line.c_str());
    return 0;
  }
  *name = line.substr(colon + 1);
  fav_setname(f->name, name->c_str());
  return 1;
}

// Appends to the store; false when there is no memory for it (logged).
bool fav_append(const favorite* f) {
  if (favorites_alloc <= favorites_cnt + 1) {
    int alloc = favorites_alloc + FAV_GROW;
    auto* grown = static_cast<favorite*>(ml_malloc(alloc * static_cast<int>(sizeof(favorite))));
    if (!grown) {
      d_printf("fav_add: no memory for %d favourites, '%s' not added", alloc, f->name);
      return false;
    }
    ml_addinfo(grown, "favorites");
    if (favorites_cnt) memcpy(grown, favorites, sizeof(favorite) * favorites_cnt);
    ml_free(favorites);
    favorites = grown;
    favorites_alloc = alloc;
  }
  favorites[favorites_cnt++] = *f;
  fav_origins.resize(static_cast<size_t>(favorites_cnt));
  fav_origins.back() = fav_origin{};
  return true;
}

std::string fav_line(const favorite& f, const std::string& name) {
  char pos[64];
  snprintf(pos, sizeof pos, "%f # %f :", f.pos.lon, f.pos.lat);
  return pos + name + "\n";
}

}  // namespace

void fav_load(const char* filename) {
  std::string text;
  if (file_read_user(filename, &text, "fav_load") != 0) return;
  int lineno = 0;
  for (size_t at = 0; at < text.size(); lineno++) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    std::string line = text.substr(at, end - at);
    at = end;
    std::string body = line.substr(0, line.find_first_of("\r\n")), name;
    favorite f;
    bool is_fav = fav_parse(body, lineno + 1, filename, &f, &name) && fav_append(&f);
    if (is_fav) {
      fav_origins.back().line = static_cast<int>(fav_lines.size());
      fav_origins.back().name = name;
    }
    fav_lines.push_back(line);
    fav_line_fav.push_back(is_fav);
  }
}

int fav_changed() { return fav_dirty; }

int fav_save(const char* filename) {
  std::vector<int> owner(fav_lines.size(), -1);
  for (int i = 0; i < favorites_cnt; i++)
    if (fav_origins[static_cast<size_t>(i)].line >= 0) owner[static_cast<size_t>(fav_origins[static_cast<size_t>(i)].line)] = i;
  std::string out;
  for (size_t l = 0; l < fav_lines.size(); l++) {
    const std::string& line = fav_lines[l];
    int i = owner[l];
    if (i < 0) {
      if (!fav_line_fav[l]) out += line;  // kept as read; a deleted favourite's line goes
      continue;
    }
    const fav_origin& o = fav_origins[static_cast<size_t>(i)];
    if (o.moved)
      out += fav_line(favorites[i], o.name);
    else if (o.renamed)
      out += line.substr(0, line.find(':') + 1) + o.name + line.substr(std::min(line.find_first_of("\r\n"), line.size()));
    else
      out += line;
  }
  for (int i = 0; i < favorites_cnt; i++)
    if (fav_origins[static_cast<size_t>(i)].line < 0) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += fav_line(favorites[i], fav_origins[static_cast<size_t>(i)].name);
    }
  if (file_replace_bytes(filename, out.data(), out.size()) != 0) {
    d_printf("fav_save: %s not written, the old file stays", filename);
    return -1;
  }
  fav_dirty = false;
  return 0;
}

void fav_add(int nr, const favorite* f) {
  fav_dirty = true;
  if (nr >= 0 && nr < favorites_cnt) {
    favorites[nr] = *f;
    fav_origins[static_cast<size_t>(nr)].moved = true;
    fav_origins[static_cast<size_t>(nr)].name = f->name;
    return;
  }
  fav_add_named(f, f->name);
}

void fav_add_named(const favorite* f, const char* name) {
  fav_dirty = true;
  if (fav_append(f)) fav_origins.back().name = name;
}

void fav_rename(int nr, const char* name) {
  if (nr < 0 || nr >= favorites_cnt) return;
  fav_dirty = true;
  fav_setname(favorites[nr].name, name);
  fav_origins[static_cast<size_t>(nr)].renamed = true;
  fav_origins[static_cast<size_t>(nr)].name = name;
}

void fav_del(int nr) {
  if (nr < 0 || nr >= favorites_cnt) return;
  fav_dirty = true;
  memmove(&favorites[nr], &favorites[nr + 1], sizeof(favorite) * (favorites_cnt - nr - 1));
  favorites_cnt--;
  fav_origins.erase(fav_origins.begin() + nr);
}

void fav_new() {
  favorites_cnt = 0;
  fav_origins.clear();
  fav_lines.clear();
  fav_line_fav.clear();
  fav_dirty = false;
}
