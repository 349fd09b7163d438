// Loading, saving and defragmentation of blocks. The cache calls map_load_hash on
// a miss and map_save_hash on eviction; map_save_all pumps the shell's events
// while it scans, so every slot is read afresh and the scan restarts after a save.
#include "map/block_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/hooks.h"
#include "core/log.h"
#include "map/block_codec.h"
#include "map/map_file.h"

namespace {

// The loader's file name, kept between loads: the renderer asks for many cells of
// the same file in a row, most of them empty (or in no file at all), so the name is
// built again only when the degree cell or the data directory changed, and the
// file's table entry is taken again without hashing the name while it is still the
// most recently used one with that name (so the table's order stays exact).
// Forgotten by map_store_reset.
char load_fn[128];
char load_fn_path[128];  // datapath the name was built with
int load_fn_lon, load_fn_lat;
bool load_fn_set = false;
map_lsstat* load_s = nullptr;  // the table entry last got for load_fn

map_lsstat* load_stat() {
  if (load_s && mlsstat && mlsstat[0] == load_s && !strcmp(load_s->fname, load_fn)) return load_s;
  load_s = map_ls_statget(load_fn);
  return load_s;
}

}  // namespace

void map_store_reset() {
  load_fn_set = false;
  load_s = nullptr;
}

map_hash* map_load_hash(int ilon, int ilat) {
  if (!load_fn_set || ilon / MAP_LSHASHFACTOR != load_fn_lon || ilat / MAP_LSHASHFACTOR != load_fn_lat ||
      strcmp(load_fn_path, datapath)) {
    load_fn_set = true;
    map_ls_get_filename(load_fn, sizeof load_fn, ilon, ilat);
    snprintf(load_fn_path, sizeof load_fn_path, "%s", datapath);
    load_fn_lon = ilon / MAP_LSHASHFACTOR;
    load_fn_lat = ilat / MAP_LSHASHFACTOR;
    load_s = nullptr;
  }
  const char* fn = load_fn;
  map_lsstat* s = load_stat();
  int size = 0;
  char* data = map_ls_loaddata(s, &size, ilon, ilat);
  if (!data) return nullptr;
  map_hash* mh = map_ls_data2hash(data, size);
  if (!mh) {
    d_printf("map_load_hash: block %d,%d of '%s' is damaged; treated as missing", ilon, ilat, fn);
    map_ls_markbad(s, ilon, ilat);
    return nullptr;
  }
  mh->pos = {ilon, ilat};
  return mh;
}

int map_save_hash(map_hash* mh) {
  if (!(mh->status & MHASH_CHANGED)) return 0;
  char fn[128];
  map_ls_get_filename(fn, sizeof fn, mh->pos.ilon, mh->pos.ilat);
  map_lsstat* s = map_ls_statget(fn);
  int size = 0;
  char* data = map_ls_hash2data(mh, &size);
  int written = map_ls_savedata(s, data, size, mh->pos.ilon, mh->pos.ilat);
  mh->status &= ~MHASH_CHANGED;
  return written;
}

int map_save_all() {
  for (int i = 0; mhash && i < mhash_max; i++) {
    map_hash* mh = mhash[i];
    if (mh && (mh->status & MHASH_CHANGED)) {
      if (map_hash_geti(mh->pos.ilon, mh->pos.ilat, 0) != mh)
        d_printf("%s:%d something went wrong mhash != map_hash_get", __FILE__, __LINE__);
      if (!map_save_hash(mh)) mh->status &= ~MHASH_CHANGED;
      i = -1;  // events may have changed any slot: start over
      continue;
    }
    main_wnd_loop(i, mhash_max);
  }
  if (mlsstat)
    for (int i = 0; i < MAP_LSSTAT_MAX; i++)
      if (mlsstat[i]->fname[0]) map_ls_statclose(mlsstat[i]);
  int failed = map_ls_failures_take();
  if (failed) d_printf("map_save_all: %d save%s failed since the last save of everything", failed, failed == 1 ? "" : "s");
  return failed ? -1 : 0;
}

int map_defrag() {
  d_printf("map_defrag");
  DIR* dir = opendir(datapath);
  if (!dir) {
    d_printf("map_defrag opendir (%s) failed:%s", datapath, strerror(errno));
    return 1;
  }
  int left = 0;
  while (dirent* e = readdir(dir)) {
    size_t n = strlen(e->d_name);
    if (n < 8 || strcmp(e->d_name + n - 8, ".mapdata")) continue;
    char fn[512];
    snprintf(fn, sizeof fn, "%s/%s", datapath, e->d_name);
    struct stat st;
    if (stat(fn, &st) || !S_ISREG(st.st_mode)) continue;
    d_printf("defrag file:%s size:%ld", e->d_name, static_cast<long>(st.st_size));
    if (map_defragfile(fn)) left++;
    if (stat(fn, &st)) st.st_size = 0;
    d_printf("        now:%s size:%ld", e->d_name, static_cast<long>(st.st_size));
  }
  closedir(dir);
  return left;
}

int map_defragfile(const char* fn) {
  map_clear();
  map_lsstat* s = map_ls_statopen(fn);
  d_printf("lsstat r_fd:%d, w_fd:%d", s->r_fd, s->w_fd);
  if (s->r_fd < 0 || s->state == MLS_READONLY) {
    // The reason (missing, unopenable, damaged) is in map_ls_lasterr from the open.
    if (s->state == MLS_READONLY) snprintf(map_ls_lasterr, sizeof map_ls_lasterr, "read-only");
    d_printf("map_defragfile: '%s' skipped (%s); left untouched", fn, map_ls_lasterr);
    map_ls_statclose(s);
    return 1;
  }
  if (map_ls_rewrite_begin(s, "map_defragfile") < 0) {
    map_ls_statclose(s);
    return -1;
  }
  d_printf("map_defragfile open file %s w_fd:%d", s->fnametmp, s->w_fd);
  s->changed = true;
  return map_ls_statclose(s) < 0 ? -1 : 0;
}
