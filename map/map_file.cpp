// The .mapdata container: file names, the open-file table, reading and appending
// stored blocks, writing the index back and the rewrite that drops superseded
// regions. Layout and entry format: map/map_file.h.
//
// Files come from a server and may be damaged: a file too short for its index is
// taken as missing (and never written over), index entries pointing outside the
// file are dropped at open, and a block that cannot be read is missing, not fatal.
#include "map/map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/allocator.h"
#include "core/bytes.h"
#include "core/config.h"
#include "core/log.h"
#include "map/block_cache.h"

map_lsstat** mlsstat = nullptr;
char* lsrw_data = nullptr;
int lsrw_data_size = 0;
char* lshash_data = nullptr;
int lshash_data_size = 0;

namespace {

map_lsstat mlss;                        // state filled by map_ls_statopen
map_lsstat* mlsstat_store = nullptr;    // the 128 records behind the table

// Name index of the table: open addressing over the record pointers, so a file
// already in the table, also one known to be missing, costs one name comparison.
constexpr int NIDX_SIZE = 4 * MAP_LSSTAT_MAX;
map_lsstat* nidx[NIDX_SIZE];

unsigned name_hash(const char* s) {
  unsigned h = 2166136261u;
  for (; *s; s++) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
  return h;
}

void nidx_rebuild() {
  for (auto& e : nidx) e = nullptr;
  if (!mlsstat_store) return;
  for (int i = 0; i < MAP_LSSTAT_MAX; i++) {
    map_lsstat* s = &mlsstat_store[i];
    if (!s->fname[0]) continue;
    unsigned h = name_hash(s->fname) % NIDX_SIZE;
    while (nidx[h]) h = (h + 1) % NIDX_SIZE;
    nidx[h] = s;
  }
}

map_lsstat* nidx_find(const char* fname) {
  for (unsigned h = name_hash(fname) % NIDX_SIZE; nidx[h]; h = (h + 1) % NIDX_SIZE)
    if (!strncmp(nidx[h]->fname, fname, 128)) return nidx[h];
  return nullptr;
}

bool in_table(const map_lsstat* s) {
  return mlsstat_store && s >= mlsstat_store && s < mlsstat_store + MAP_LSSTAT_MAX;
}

bool read_all(int fd, char* buf, size_t n, off_t pos) {
  while (n) {
    ssize_t r = pread(fd, buf, n, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
    pos += r;
  }
  return true;
}

// Bytes written, stopping at the first failure.
size_t write_all(int fd, const char* buf, size_t n, off_t pos) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, buf + done, n - done, pos + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

off_t file_length(int fd) {
  struct stat st;
  return fstat(fd, &st) ? 0 : st.st_size;
}

// A new file with an empty index and free list; -1 on failure.
int create_empty(const char* fn) {
  int fd = fd_open(fn, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
  memset(lsrw_data, 0, MAP_LS_HEADERSIZE);
  if (write_all(fd, lsrw_data, MAP_LS_HEADERSIZE, 0) != static_cast<size_t>(MAP_LS_HEADERSIZE)) {
    close(fd);
    return -1;
  }
  return fd;
}

void unpack_entries(const char* at, map_lshmap* e, int n) {
  for (int i = 0; i < n; i++, at += MAP_LS_ENTRYSIZE) {
    e[i].pos = get_u64(at);
    e[i].size = get_u32(at + 8);
  }
}

char* pack_entries(char* at, const map_lshmap* e, int n) {
  for (int i = 0; i < n; i++) {
    at = put_u64(at, e[i].pos);
    at = put_u32(at, e[i].size);
  }
  return at;
}

// Writes an index and free list at offset 0 of fd.
void write_index(int fd, const map_lshmap* index, const map_lshmap* freelist, const char* fname) {
  map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
  pack_entries(pack_entries(lsrw_data, index, MAP_LS_INDEXCNT), freelist, MAP_LS_FREECNT);
  if (write_all(fd, lsrw_data, MAP_LS_HEADERSIZE, 0) != static_cast<size_t>(MAP_LS_HEADERSIZE))
    d_printf("ERROR: map_ls_statclose could not write the index of '%s': %s", fname, strerror(errno));
}

void state_reset(map_lsstat* s, const char* fname) {
  snprintf(s->fname, sizeof s->fname, "%s", fname);
  s->fnametmp[0] = 0;
  memset(s->r_lshpos, 0, sizeof s->r_lshpos);
  // w_lshpos is read only during a rewrite, whose start clears it.
  memset(s->w_free, 0, sizeof s->w_free);
  memset(s->r_bad, 0, sizeof s->r_bad);
  s->r_fd = s->w_fd = s->changed = s->unusable = 0;
}

void statopen_into(map_lsstat* s, const char* fname) {
  map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
  state_reset(s, fname);
  if (!file_exist(s->fname)) {
    d_printf("map_ls_statopen file '%s' not found.", s->fname);
    return;
  }
  int fd = fd_open(s->fname, O_RDWR);
  if (fd < 0) {
    d_printf("map_ls_statopen open file '%s'.  ERROR (GetLastError): %d", s->fname, errno);
    s->unusable = 1;
    return;
  }
  off_t len = file_length(fd);
  if (len < MAP_LS_HEADERSIZE || !read_all(fd, lsrw_data, MAP_LS_HEADERSIZE, 0)) {
    d_printf("map_ls_statopen file '%s' is damaged: %lld bytes, shorter than its index; taken as missing",
             s->fname, static_cast<long long>(len));
    close(fd);
    s->unusable = 1;
    return;
  }
  s->r_fd = fd;
  map_ls_unpack_index(lsrw_data, s->r_lshpos, s->w_free);
  int dropped = 0;
  for (auto& e : s->r_lshpos) {
    if (e.pos && !map_ls_entry_inside(e, static_cast<uint64_t>(len))) {
      e = {0, 0};
      dropped++;
    }
  }
  if (dropped)
    d_printf("map_ls_statopen file '%s' is damaged: %d index entries point outside the file, dropped", s->fname,
             dropped);
}

// Step 2 of a save that supersedes a block when the free list is full: the file
// moves to its .tmp name and a new file takes the live blocks.
void start_rewrite(map_lsstat* s) {
  d_printf("      maximum of free blocks reached. cnt:%lld size:%d bytes, file:%s",
           static_cast<long long>(s->w_free[0].pos), static_cast<int>(s->w_free[0].size), s->fname);
  close(s->r_fd);
  d_printf("map_ls_savedata close file fd: %d", s->r_fd);
  s->r_fd = 0;
  map_ls_rewrite_begin(s, "map_ls_savedata", "map_ls_savedata");
}

// Grows a scratch buffer to at least size bytes, keeping its contents. Growth is
// geometric so that an encoder asking record by record copies linearly, not
// quadratically.
void buffer_check(char** buf, int* bufsize, int size, const char* label, char** pos) {
  if (*buf && *bufsize >= size) return;
  int n = size;
  if (*buf && *bufsize + *bufsize / 2 > n && *bufsize < MAP_HASH_MAXDATA) n = *bufsize + *bufsize / 2;
  char* nb = static_cast<char*>(ml_malloc(n > 0 ? n : 1));
  if (!nb) {
    d_printf("%s: could not allocate %d bytes", label, n);
    errorexit(-1);
  }
  ml_addinfo(nb, label);
  if (*buf) {
    memcpy(nb, *buf, static_cast<size_t>(*bufsize));
    if (pos) *pos = nb + (*pos - *buf);
    ml_free(*buf);
  }
  *buf = nb;
  *bufsize = n;
}

}  // namespace

void map_ls_rewrite_begin(map_lsstat* s, const char* who_move, const char* who_open) {
  snprintf(s->fnametmp, sizeof s->fnametmp, "%s.tmp", s->fname);
  if (rename(s->fname, s->fnametmp)) {
    d_printf("ERROR: %s rename(%s,%s) failed: %s", who_move, s->fname, s->fnametmp, strerror(errno));
    errorexit(1);
  }
  s->w_fd = create_empty(s->fname);
  if (s->w_fd < 0) {
    d_printf("ERROR: %s could not open file [%s]for writing: ", who_open, s->fname);
    errorexit(-1);
  }
  memset(s->w_lshpos, 0, sizeof s->w_lshpos);
  memset(s->w_free, 0, sizeof s->w_free);
  s->r_fd = fd_open(s->fnametmp, O_RDONLY);
  if (s->r_fd < 0) {
    d_printf("ERROR: %s could not open file [%s] for reading: ", who_open, s->fnametmp);
    errorexit(-1);
  }
}

int map_ls_get_filename_only(char* fn, int len, int ilon, int ilat) {
  return snprintf(fn, static_cast<size_t>(len), "mlon%dlat%d.mapdata", ilon / MAP_LSHASHFACTOR,
                  ilat / MAP_LSHASHFACTOR);
}

int map_ls_get_filename(char* fn, int len, int ilon, int ilat) {
  return snprintf(fn, static_cast<size_t>(len), "%smlon%dlat%d.mapdata", datapath, ilon / MAP_LSHASHFACTOR,
                  ilat / MAP_LSHASHFACTOR);
}

int map_ls_slot(int ilon, int ilat) {
  if (ilon < 0 || ilat < 0) return -1;
  return (ilon % MAP_LSHASHFACTOR) * MAP_LSHASHFACTOR + ilat % MAP_LSHASHFACTOR;
}

map_hashpos map_ls_slot_cell(int lon_deg, int lat_deg, int nr) {
  return {lon_deg * MAP_LSHASHFACTOR + nr / MAP_LSHASHFACTOR, lat_deg * MAP_LSHASHFACTOR + nr % MAP_LSHASHFACTOR};
}

void map_ls_unpack_index(const char* image, map_lshmap* index, map_lshmap* freelist) {
  unpack_entries(image, index, MAP_LS_INDEXCNT);
  unpack_entries(image + MAP_LS_FREEOFFSET, freelist, MAP_LS_FREECNT);
}

int map_ls_entry_inside(const map_lshmap& e, uint64_t length) {
  return e.pos >= static_cast<uint64_t>(MAP_LS_HEADERSIZE) && e.size <= MAP_LS_MAXBLOCK && e.pos + e.size <= length;
}

void map_ls_table_init() {
  if (!mlsstat) {
    mlsstat = static_cast<map_lsstat**>(ml_malloc(MAP_LSSTAT_MAX * static_cast<int>(sizeof(map_lsstat*))));
    mlsstat_store = static_cast<map_lsstat*>(ml_malloc(MAP_LSSTAT_MAX * static_cast<int>(sizeof(map_lsstat))));
  }
  // Only the header fields are cleared: an entry's tables are reset when it is opened.
  for (int i = 0; i < MAP_LSSTAT_MAX; i++) {
    map_lsstat* s = &mlsstat_store[i];
    s->fname[0] = s->fnametmp[0] = 0;
    s->r_fd = s->w_fd = s->changed = s->unusable = 0;
    mlsstat[i] = s;
  }
  nidx_rebuild();
}

void map_ls_table_release() {
  if (!mlsstat) return;
  for (int i = 0; i < MAP_LSSTAT_MAX; i++)
    if (mlsstat[i]->r_fd) map_ls_statclose(mlsstat[i]);
  // The storage itself stays: the reset that follows (map_init) takes the same
  // table again, and re-creating some 35 MB on every reset would only cost time.
  for (int i = 0; i < MAP_LSSTAT_MAX; i++) mlsstat_store[i].fname[0] = 0;
  nidx_rebuild();
}

map_lsstat* map_ls_statget(const char* fname) {
  if (!mlsstat) map_ls_table_init();
  char name[128];
  snprintf(name, sizeof name, "%s", fname);
  map_lsstat* s = nidx_find(name);
  if (s) {
    int i = 0;
    while (mlsstat[i] != s) i++;
    if (i > 0) {
      memmove(mlsstat + 1, mlsstat, static_cast<size_t>(i) * sizeof(map_lsstat*));
      mlsstat[0] = s;
    }
    return s;
  }
  // The least recently used entry makes room (written back when changed).
  s = mlsstat[MAP_LSSTAT_MAX - 1];
  if (s->fname[0]) map_ls_statclose(s);
  memmove(mlsstat + 1, mlsstat, (MAP_LSSTAT_MAX - 1) * sizeof(map_lsstat*));
  mlsstat[0] = s;
  statopen_into(s, name);
  nidx_rebuild();
  return s;
}

map_lsstat* map_ls_statopen(const char* fname) {
  statopen_into(&mlss, fname);
  return &mlss;
}

void map_ls_statclose(map_lsstat* s) {
  if (s->r_fd) {
    bool rewrite = s->w_fd > 0;
    if (rewrite) {
      // Live blocks not yet in the new file follow in slot order.
      for (int nr = 0; nr < MAP_LS_INDEXCNT; nr++) {
        map_lshmap& r = s->r_lshpos[nr];
        if (s->w_lshpos[nr].pos || !r.pos) continue;
        map_ls_rwdatacheck(static_cast<int>(r.size));
        if (!read_all(s->r_fd, lsrw_data, r.size, static_cast<off_t>(r.pos))) {
          d_printf("ERROR: map_ls_statclose: block %d of '%s' could not be read, left out", nr, s->fnametmp);
          continue;
        }
        off_t at = lseek(s->w_fd, 0, SEEK_END);
        if (write_all(s->w_fd, lsrw_data, r.size, at) != r.size) {
          d_printf("ERROR: map_ls_savedata written bytes are not as many as requested. i:%d size:%d error:%s", nr,
                   static_cast<int>(r.size), strerror(errno));
          errorexit(1);
        }
        s->w_lshpos[nr] = {static_cast<uint64_t>(at), r.size};
      }
      write_index(s->w_fd, s->w_lshpos, s->w_free, s->fname);
    } else if (s->changed) {
      write_index(s->r_fd, s->r_lshpos, s->w_free, s->fname);
    }
    close(s->r_fd);
    if (rewrite) {
      close(s->w_fd);
      unlink(s->fnametmp);
    }
  }
  s->fname[0] = s->fnametmp[0] = 0;
  s->r_fd = s->w_fd = s->changed = s->unusable = 0;
  if (in_table(s)) nidx_rebuild();
}

char* map_ls_loaddata(map_lsstat* s, int* size, int ilon, int ilat) {
  int nr = map_ls_slot(ilon, ilat);
  if (nr < 0 || nr >= MAP_LS_INDEXCNT) {
    d_printf("WARN: map_ls_loaddata nr[%d] > MAP_LSHASHFACTOR^2[%d] ipos:%d,%d", nr, MAP_LS_INDEXCNT, ilon, ilat);
    return nullptr;
  }
  if (!s->r_fd) return nullptr;
  int fd;
  map_lshmap e;
  if (s->w_fd > 0 && s->w_lshpos[nr].pos) {
    fd = s->w_fd;
    e = s->w_lshpos[nr];
  } else {
    if (!s->r_lshpos[nr].pos || s->r_bad[nr]) return nullptr;
    fd = s->r_fd;
    e = s->r_lshpos[nr];
  }
  map_ls_hashdatacheck(static_cast<int>(e.size));
  if (!read_all(fd, lshash_data, e.size, static_cast<off_t>(e.pos))) {
    d_printf("ERROR: map_ls_loaddata: ERROR hashdata could not been loaded.");
    d_printf("       lsstat fname:%s fnametmp:%s r_fd:%d, w_fd:%d", s->fname, s->fnametmp, s->r_fd, s->w_fd);
    d_printf("       fd:%d pos:%lld size:%d", fd, static_cast<long long>(e.pos), static_cast<int>(e.size));
    if (fd == s->r_fd) s->r_bad[nr] = 1;
    return nullptr;
  }
  *size = static_cast<int>(e.size);
  return lshash_data;
}

void map_ls_markbad(map_lsstat* s, int ilon, int ilat) {
  int nr = map_ls_slot(ilon, ilat);
  if (nr < 0 || nr >= MAP_LS_INDEXCNT) return;
  // Only the version in the file read through r_fd: a rewrite's new copy is ours.
  if (!(s->w_fd > 0 && s->w_lshpos[nr].pos)) s->r_bad[nr] = 1;
}

int map_ls_savedata(map_lsstat* s, const char* data, int size, int ilon, int ilat) {
  int nr = map_ls_slot(ilon, ilat);
  if (nr < 0 || nr >= MAP_LS_INDEXCNT) {
    d_printf("WARN: map_ls_savedata nr[%d] > MAP_LSHASHFACTOR^2[%d] ipos:%d,%d", nr, MAP_LS_INDEXCNT, ilon, ilat);
    return 0;
  }
  int target;
  map_lshmap* old = nullptr;
  if (!s->r_fd) {
    if (s->unusable) {
      d_printf("ERROR: map_ls_savedata file '%s' exists but could not be opened; block %d,%d not saved", s->fname,
               ilon, ilat);
      return 0;
    }
    target = create_empty(s->fname);
    if (target < 0) {
      d_printf("ERROR: map_ls_savedata could not open file [%s]for writing.\n", s->fname);
      errorexit(-1);
    }
  } else if (s->w_fd > 0) {
    target = s->w_fd;
    old = &s->w_lshpos[nr];
  } else if (!s->r_lshpos[nr].pos) {
    target = s->r_fd;
  } else {
    if (s->w_free[0].size > static_cast<uint64_t>(file_length(s->r_fd)) || s->w_free[0].pos > MAP_LS_FREE_REWRITE) {
      start_rewrite(s);
      target = s->w_fd;
      old = &s->w_lshpos[nr];
    } else {
      target = s->r_fd;
      old = &s->r_lshpos[nr];
    }
  }
  off_t at = lseek(target, 0, SEEK_END);
  size_t written = at < 0 ? 0 : write_all(target, data, static_cast<size_t>(size), at);
  if (written != static_cast<size_t>(size)) {
    d_printf("ERROR: map_ls_savedata written bytes are not as many as requested. i:%d size:%d error:%s",
             static_cast<int>(written), size, strerror(errno));
    errorexit(1);
  }
  if (old && old->pos) {
    uint64_t cnt = s->w_free[0].pos;
    s->w_free[cnt + 1] = *old;  // cnt <= MAP_LS_FREE_REWRITE here: a fuller list started a rewrite
    s->w_free[0].pos = cnt + 1;
    s->w_free[0].size += old->size;
  }
  if (!s->r_fd) s->r_fd = target;
  if (target == s->r_fd) {
    s->w_fd = 0;
    s->r_lshpos[nr] = {static_cast<uint64_t>(at), static_cast<uint32_t>(size)};
  } else {
    s->w_lshpos[nr] = {static_cast<uint64_t>(at), static_cast<uint32_t>(size)};
  }
  s->r_bad[nr] = 0;
  s->changed = 1;
  if (s->w_fd > 0 && s->w_free[0].pos > MAP_LS_FREE_FINISH) map_ls_statclose(s);
  return 1;
}

void map_ls_rwdatacheck(int size) {
  if (size == 0) {
    ml_free(lsrw_data);
    lsrw_data = nullptr;
    lsrw_data_size = 0;
    return;
  }
  buffer_check(&lsrw_data, &lsrw_data_size, size, "lsrw_data", nullptr);
}

void map_ls_hashdatacheck(int size) { buffer_check(&lshash_data, &lshash_data_size, size, "lshash_data", nullptr); }

void map_ls_rwdatacheckpos(int size, char** pos) { buffer_check(&lsrw_data, &lsrw_data_size, size, "lsrw_data", pos); }

void map_ls_hashdatacheckpos(int size, char** pos) {
  buffer_check(&lshash_data, &lshash_data_size, size, "lshash_data", pos);
}
