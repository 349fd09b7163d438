// Favourites store. Until the favourites window exists the store stays empty.
#include "gui/favorites.h"

#include <cstdio>

#include "core/config.h"

char* fav_getfilename() {
  static char favfilename[128];
  snprintf(favfilename, sizeof(favfilename), "%s/favorites.txt", configpath);
  return favfilename;
}

void fav_load(const char* filename) { (void)filename; }
