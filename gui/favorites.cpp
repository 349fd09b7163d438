// The favourites store and its file. Display-free: the window and the markers are
// in favorites_window.cpp. The file is plain text, one favourite per line:
//   7.100000 # 51.200000 :Home
// longitude, "#", latitude, ":" and the name up to the line end. Lines without
// both a ":" and a "#" (blank lines, comments) are not favourites.
#include "gui/favorites.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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

// One line of the file into f; 1 when it is a favourite. The name is everything
// after the first ":" up to the line end (LF, or CR LF from a file edited elsewhere).
int fav_parse(char* line, int lineno, const char* filename, favorite* f) {
  char* colon = strchr(line, ':');
  if (!colon || !strchr(line, '#')) return 0;
  if (sscanf(line, "%f # %f", &f->pos.lon, &f->pos.lat) != 2 || !std::isfinite(f->pos.lon) ||
      !std::isfinite(f->pos.lat) || std::fabs(f->pos.lon) > 180.0f || std::fabs(f->pos.lat) > 90.0f) {
    d_printf("fav_load: %s:%d: no position in '%.40s', line skipped", filename, lineno, line);
    return 0;
  }
  line[strcspn(line, "\r\n")] = 0;
  fav_setname(f->name, colon + 1);
  return 1;
}

}  // namespace

void fav_load(const char* filename) {
  FILE* fp = fopen(filename, "r");
  if (!fp) return;
  char line[FAV_LINEMAX];
  int lineno = 0;
  bool rest = false;  // in the rest of a line longer than the buffer
  while (fgets(line, sizeof(line), fp)) {
    bool whole = strchr(line, '\n') != nullptr;
    bool skip = rest;
    rest = !whole;
    if (skip) continue;
    lineno++;
    favorite f;
    if (fav_parse(line, lineno, filename, &f)) fav_add(-1, &f);
  }
  fclose(fp);
}

int fav_save(const char* filename) {
  file_replace fr;
  if (file_replace_open(&fr, filename) != 0) {
    d_printf("fav_save: %s not written, the old file stays", filename);
    return -1;
  }
  for (int i = 0; i < favorites_cnt; i++)
    file_replace_printf(&fr, "%f # %f :%s\n", favorites[i].pos.lon, favorites[i].pos.lat, favorites[i].name);
  if (file_replace_commit(&fr) != 0) {
    d_printf("fav_save: %s not written, the old file stays", filename);
    return -1;
  }
  return 0;
}

void fav_add(int nr, const favorite* f) {
  if (nr >= 0 && nr < favorites_cnt) {
    favorites[nr] = *f;
    return;
  }
  if (favorites_alloc <= favorites_cnt + 1) {
    int alloc = favorites_alloc + FAV_GROW;
    auto* grown = static_cast<favorite*>(ml_malloc(alloc * static_cast<int>(sizeof(favorite))));
    if (!grown) {
      d_printf("fav_add: no memory for %d favourites, '%s' not added", alloc, f->name);
      return;
    }
    ml_addinfo(grown, "favorites");
    if (favorites_cnt) memcpy(grown, favorites, sizeof(favorite) * favorites_cnt);
    ml_free(favorites);
    favorites = grown;
    favorites_alloc = alloc;
  }
  favorites[favorites_cnt++] = *f;
}

void fav_del(int nr) {
  if (nr < 0 || nr >= favorites_cnt) return;
  memmove(&favorites[nr], &favorites[nr + 1], sizeof(favorite) * (favorites_cnt - nr - 1));
  favorites_cnt--;
}

void fav_new() { favorites_cnt = 0; }
