// The .mapdata container: file names, the open-file table, reading and appending
// stored blocks, writing the index back and the rewrite that drops superseded
// regions. Layout and entry format: map/map_file.h.
//
// Files come from a server and may be damaged: a file too short for its index is
// taken as missing (and never written over), index entries pointing outside the
// file are dropped at open, and a block that cannot be read is missing, not fatal.
// A file that cannot be written is read: saves into it are refused.
//
// Writing never leaves less than there was: a failed append is cut off again, a
// failed index write puts the old index back, and a rewrite replaces the old file
// only when the new one is complete and synced. Every failure is logged and counted
// (map_ls_failed), so the callers' final save can report it.
#include "map/map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/allocator.h"
#include "core/bytes.h"
#include "core/config.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "map/block_cache.h"

map_lsstat** mlsstat = nullptr;
char* lsrw_data = nullptr;
int lsrw_data_size = 0;
char* lshash_data = nullptr;
int lshash_data_size = 0;
int map_ls_failed = 0;
char map_ls_lasterr[256] = "";
char map_ls_lastfile[128] = "";

namespace {

// Keeps the reason of a refusal or failure about file s for a tool's message.
__attribute__((format(printf, 2, 3))) void ls_reason(const map_lsstat* s, const char* fmt, ...) {
  snprintf(map_ls_lastfile, sizeof map_ls_lastfile, "%s", s->fname);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(map_ls_lasterr, sizeof map_ls_lasterr, fmt, ap);
  va_end(ap);
}

// A failed save or close: its reason kept and counted. The caller logs it.
#define ls_fail(...)       \
  do {                     \
    ls_reason(__VA_ARGS__); \
    map_ls_failed++;       \
  } while (0)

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
    if (r == 0) errno = EIO;  // the file ended before n bytes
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

// Writes an empty index and free list at the start of fd; false on failure.
bool write_empty_header(int fd) {
  map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
  memset(lsrw_data, 0, MAP_LS_HEADERSIZE);
  return write_all(fd, lsrw_data, MAP_LS_HEADERSIZE, 0) == static_cast<size_t>(MAP_LS_HEADERSIZE);
}

// A new file with an empty index and free list; -1 on failure (errno kept). A file
// that appeared under the name since it was found missing is not ours to truncate.
int create_empty(const char* fn) {
  int fd = fd_open(fn, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return -1;
  if (!write_empty_header(fd)) {
    int e = errno;
    close(fd);
    unlink(fn);
    errno = e;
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

// Writes an index and free list at offset 0 of fd; false on failure (errno kept).
bool write_index(int fd, const map_lshmap* index, const map_lshmap* freelist) {
  map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
  pack_entries(pack_entries(lsrw_data, index, MAP_LS_INDEXCNT), freelist, MAP_LS_FREECNT);
  return write_all(fd, lsrw_data, MAP_LS_HEADERSIZE, 0) == static_cast<size_t>(MAP_LS_HEADERSIZE);
}

// A free entry, or one before it is opened: no state, no descriptors.
void entry_clear(map_lsstat* s) {
  s->state = MLS_MISSING;
  s->r_fd = s->w_fd = -1;
  s->changed = s->failed = false;
}

// Writes the index of the file read through r_fd back in place. On a failure the
// old index (read first) goes back and the blocks appended since are cut off, so
// the file is what it was when its index was last written. -1 then (logged).
int write_back(map_lsstat* s) {
  char* old = static_cast<char*>(ml_malloc(MAP_LS_HEADERSIZE));
  bool have_old = old && read_all(s->r_fd, old, MAP_LS_HEADERSIZE, 0);
  if (write_index(s->r_fd, s->r_lshpos, s->w_free)) {
    ml_free(old);
    s->r_len = static_cast<uint64_t>(file_length(s->r_fd));
    if (s->state == MLS_CREATED) s->state = MLS_OPEN;  // complete on disk from now on
    return 0;
  }
  int e = errno;
  d_printf("ERROR: map_ls_statclose could not write the index of '%s': %s", s->fname, strerror(e));
  ls_fail(s, "its index could not be written: %s", strerror(e));
  if (have_old && write_all(s->r_fd, old, MAP_LS_HEADERSIZE, 0) != static_cast<size_t>(MAP_LS_HEADERSIZE))
    d_printf("ERROR: map_ls_statclose could not put the old index of '%s' back: %s", s->fname, strerror(errno));
  ml_free(old);
  if (ftruncate(s->r_fd, static_cast<off_t>(s->r_len)))
    d_printf("ERROR: map_ls_statclose could not cut '%s' back to %llu bytes: %s", s->fname,
             static_cast<unsigned long long>(s->r_len), strerror(errno));
  return -1;
}

void state_reset(map_lsstat* s, const char* fname) {
  snprintf(s->fname, sizeof s->fname, "%s", fname);
  s->fnametmp[0] = 0;
  s->w_who = "";
  s->w_fr = nullptr;
  memset(s->r_lshpos, 0, sizeof s->r_lshpos);
  // w_lshpos is read only during a rewrite, whose start clears it.
  memset(s->w_free, 0, sizeof s->w_free);
  memset(s->r_bad, 0, sizeof s->r_bad);
  entry_clear(s);
  s->r_len = 0;
}

// Opens for reading and writing; a file this process may not write (a map
// installed read-only) is opened for reading alone.
int open_rw_or_ro(map_lsstat* s, bool* readonly) {
  *readonly = false;
  int fd = fd_open(s->fname, O_RDWR);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = fd_open(s->fname, O_RDONLY);
    if (fd >= 0) {
      *readonly = true;
      d_printf("map_ls_statopen file '%s' is read-only: shown, never saved into", s->fname);
    }
  }
  return fd;
}

void statopen_into(map_lsstat* s, const char* fname) {
  map_ls_rwdatacheck(MAP_LS_HEADERSIZE);
  state_reset(s, fname);
  if (!file_exist(s->fname)) {
    d_printf("map_ls_statopen file '%s' not found.", s->fname);
    ls_reason(s, "does not exist");
    return;
  }
  bool readonly;
  int fd = open_rw_or_ro(s, &readonly);
  if (fd < 0) {
    const int err = errno;
    d_printf("map_ls_statopen open file '%s'.  ERROR (GetLastError): %d (%s)", s->fname, err, strerror(err));
    ls_reason(s, "cannot be opened: %s", strerror(err));
    s->state = MLS_UNUSABLE;
    return;
  }
  off_t len = file_length(fd);
  const bool short_file = len < MAP_LS_HEADERSIZE;
  if (short_file || !read_all(fd, lsrw_data, MAP_LS_HEADERSIZE, 0)) {
    const int err = errno;
    if (short_file) {
      d_printf("map_ls_statopen file '%s' is damaged: %lld bytes, shorter than its index; taken as missing",
               s->fname, static_cast<long long>(len));
      ls_reason(s, "damaged: %lld bytes, shorter than its index", static_cast<long long>(len));
    } else {
      d_printf("map_ls_statopen file '%s': its index cannot be read (%s); taken as missing", s->fname, strerror(err));
      ls_reason(s, "its index cannot be read: %s", strerror(err));
    }
    close(fd);
    s->state = MLS_UNUSABLE;
    return;
  }
  s->state = readonly ? MLS_READONLY : MLS_OPEN;
  s->r_fd = fd;
  s->r_len = static_cast<uint64_t>(len);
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

// A save that supersedes a block when the free list is full: the old file's
// index is brought up to date first, so that it is complete whatever becomes of
// the rewrite, then the new file starts beside it.
int start_rewrite(map_lsstat* s) {
  d_printf("      maximum of free blocks reached. cnt:%lld size:%d bytes, file:%s",
           static_cast<long long>(s->w_free[0].pos), static_cast<int>(s->w_free[0].size), s->fname);
  if (s->changed) {
    if (write_back(s) < 0) return -1;
    s->changed = false;
  }
  return map_ls_rewrite_begin(s, "map_ls_savedata");
}

// The new file of a rewrite is made by the core file replacement: a temporary
// beside the file it replaces (the target when fname is a link), with that file's
// mode and owner, put in its place by one rename once synced. Its descriptor is
// written here directly (pwrite), never through the replacement's buffer. A map
// file must be a regular file the process may write. -1 on failure (the reason in
// map_ls_lasterr, counted).
int replace_begin(map_lsstat* s) {
  auto* fr = static_cast<file_replace*>(ml_malloc(static_cast<int>(sizeof(file_replace))));
  if (!fr) {
    ls_fail(s, "no memory for the new file");
    return -1;
  }
  ml_addinfo(fr, "map_ls rewrite");
  if (file_replace_open(fr, s->fname)) {
    ls_fail(s, "the new file could not be made: %s", file_replace_error());
    ml_free(fr);
    return -1;
  }
  if (fr->direct || !write_empty_header(fr->fd)) {
    if (fr->direct)
      ls_fail(s, "not a regular file");
    else
      ls_fail(s, "the new file could not be written: %s", strerror(errno));
    file_replace_abort(fr);
    ml_free(fr);
    return -1;
  }
  s->w_fr = fr;
  snprintf(s->fnametmp, sizeof s->fnametmp, "%s", fr->tmp);
  return fr->fd;
}

// Drops a rewrite: the new file goes, the old one stays as it is.
int rewrite_drop(map_lsstat* s) {
  if (s->w_fr) {
    file_replace_abort(s->w_fr);
    ml_free(s->w_fr);
    s->w_fr = nullptr;
  }
  s->w_fd = -1;
  s->fnametmp[0] = 0;
  return -1;
}

// Completes a rewrite: the live blocks not yet in the new file follow in slot
// order, then its index; synced, it replaces the old file. Any failure drops the
// new file and leaves the old one as it was. -1 then (logged).
int rewrite_finish(map_lsstat* s) {
  for (int nr = 0; nr < MAP_LS_INDEXCNT; nr++) {
    const map_lshmap& r = s->r_lshpos[nr];
    if (s->w_lshpos[nr].pos || !r.pos) continue;
    map_ls_rwdatacheck(static_cast<int>(r.size));
    if (!read_all(s->r_fd, lsrw_data, r.size, static_cast<off_t>(r.pos))) {
      int e = errno;
      d_printf("ERROR: map_ls_statclose: block %d of '%s' could not be read: %s", nr, s->fname, strerror(e));
      ls_fail(s, "block %d could not be read: %s", nr, strerror(e));
      return rewrite_drop(s);
    }
    off_t at = file_length(s->w_fd);
    size_t written = write_all(s->w_fd, lsrw_data, r.size, at);
    if (written != r.size) {
      int e = errno;
      d_printf("ERROR: map_ls_savedata written bytes are not as many as requested. i:%d size:%d error:%s",
               static_cast<int>(written), static_cast<int>(r.size), strerror(e));
      ls_fail(s, "the new file could not be written: %s", strerror(e));
      return rewrite_drop(s);
    }
    s->w_lshpos[nr] = {static_cast<uint64_t>(at), r.size};
  }
  if (!write_index(s->w_fd, s->w_lshpos, s->w_free)) {
    int e = errno;
    d_printf("ERROR: %s new file '%s': its index could not be written: %s", s->w_who, s->fnametmp, strerror(e));
    ls_fail(s, "the new file's index could not be written: %s", strerror(e));
    return rewrite_drop(s);
  }
  // Synced, closed and renamed over the old file; on a failure the replacement
  // has removed the new file already.
  int rc = file_replace_commit(s->w_fr);
  ml_free(s->w_fr);
  s->w_fr = nullptr;
  s->w_fd = -1;
  if (rc) {
    d_printf("ERROR: %s rename(%s,%s) failed: %s", s->w_who, s->fnametmp, s->fname, file_replace_error());
    ls_fail(s, "the new file could not take the old one's place: %s", file_replace_error());
    s->fnametmp[0] = 0;
    return -1;
  }
  s->fnametmp[0] = 0;
  return 0;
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

int map_ls_rewrite_begin(map_lsstat* s, const char* who) {
  s->w_who = who;
  int fd = replace_begin(s);
  if (fd < 0) {
    d_printf("ERROR: %s could not open file [%s]for writing: %s", who, s->fname, map_ls_lasterr);
    return -1;
  }
  s->w_fd = fd;
  memset(s->w_lshpos, 0, sizeof s->w_lshpos);
  memset(s->w_free, 0, sizeof s->w_free);
  return 0;
}

int map_ls_failures_take() {
  int n = map_ls_failed;
  map_ls_failed = 0;
  return n;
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
    if (!mlsstat || !mlsstat_store) {  // nothing works without the table
      d_printf("ERROR map_ls_table_init: out of memory");
      errorexit(-1);
    }
  }
  // Only the header fields are cleared: an entry's tables are reset when it is opened.
  for (int i = 0; i < MAP_LSSTAT_MAX; i++) {
    map_lsstat* s = &mlsstat_store[i];
    s->fname[0] = s->fnametmp[0] = 0;
    s->w_fr = nullptr;
    entry_clear(s);
    mlsstat[i] = s;
  }
  nidx_rebuild();
}

void map_ls_table_release() {
  if (!mlsstat) return;
  for (int i = 0; i < MAP_LSSTAT_MAX; i++)
    if (mlsstat[i]->r_fd >= 0) map_ls_statclose(mlsstat[i]);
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

int map_ls_statclose(map_lsstat* s) {
  int rc = 0;
  if (s->r_fd >= 0) {
    if (s->failed) {
      // Counted when the save failed. The blocks appended since the index was last
      // written go again; a rewrite is dropped.
      rc = -1;
      if (s->w_fd >= 0) rewrite_drop(s);
      if (s->changed && ftruncate(s->r_fd, static_cast<off_t>(s->r_len)))
        d_printf("ERROR: map_ls_statclose could not cut '%s' back to %llu bytes: %s", s->fname,
                 static_cast<unsigned long long>(s->r_len), strerror(errno));
    } else if (s->w_fd >= 0) {
      rc = rewrite_finish(s);
    } else if (s->changed) {
      rc = write_back(s);
    }
    close(s->r_fd);
    // A file this entry created holds nothing without its index: the old state
    // was no file at all.
    if (rc < 0 && s->state == MLS_CREATED) unlink(s->fname);
  }
  s->fname[0] = s->fnametmp[0] = 0;
  entry_clear(s);
  if (in_table(s)) nidx_rebuild();
  return rc;
}

char* map_ls_loaddata(map_lsstat* s, int* size, int ilon, int ilat) {
  int nr = map_ls_slot(ilon, ilat);
  if (nr < 0 || nr >= MAP_LS_INDEXCNT) {
    d_printf("WARN: map_ls_loaddata nr[%d] > MAP_LSHASHFACTOR^2[%d] ipos:%d,%d", nr, MAP_LS_INDEXCNT, ilon, ilat);
    return nullptr;
  }
  if (s->r_fd < 0) return nullptr;
  int fd;
  map_lshmap e;
  if (s->w_fd >= 0 && s->w_lshpos[nr].pos) {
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
  if (!(s->w_fd >= 0 && s->w_lshpos[nr].pos)) s->r_bad[nr] = 1;
}

namespace {

// The descriptor a save of slot nr appends to and the entry it supersedes (null:
// none); -1 when the save is refused (logged, counted).
int save_target(map_lsstat* s, int nr, map_lshmap** old, int ilon, int ilat) {
  *old = nullptr;
  if (s->state == MLS_READONLY) {
    d_printf("ERROR: map_ls_savedata file '%s' is read-only; block %d,%d not saved", s->fname, ilon, ilat);
    ls_fail(s, "read-only");
    return -1;
  }
  if (s->r_fd < 0) {
    if (s->state == MLS_UNUSABLE) {
      d_printf("ERROR: map_ls_savedata file '%s' exists but could not be opened; block %d,%d not saved", s->fname,
               ilon, ilat);
      ls_fail(s, "exists but could not be opened");
      return -1;
    }
    int fd = create_empty(s->fname);
    if (fd < 0) {
      int e = errno;
      d_printf("ERROR: map_ls_savedata could not open file [%s]for writing.\n", s->fname);
      ls_fail(s, "could not be created: %s", strerror(e));
      return -1;
    }
    s->r_fd = fd;
    s->r_len = MAP_LS_HEADERSIZE;
    s->state = MLS_CREATED;
    return fd;
  }
  if (s->r_bad[nr]) {
    // The stored block could not be read or decoded, so what is saved was built
    // without it (a successful save of the slot clears the mark).
    d_printf("ERROR: map_ls_savedata block %d,%d of '%s' is stored but could not be read; not saved over it", ilon,
             ilat, s->fname);
    ls_fail(s, "block %d,%d is stored but could not be read; not saved over it", ilon, ilat);
    return -1;
  }
  if (s->w_fd >= 0) {
    *old = &s->w_lshpos[nr];
    return s->w_fd;
  }
  if (!s->r_lshpos[nr].pos) return s->r_fd;
  if (s->w_free[0].size > static_cast<uint64_t>(file_length(s->r_fd)) || s->w_free[0].pos > MAP_LS_FREE_REWRITE) {
    // A free list this full has no room for another entry: no rewrite, no save.
    if (start_rewrite(s) < 0) return -1;
    *old = &s->w_lshpos[nr];
    return s->w_fd;
  }
  *old = &s->r_lshpos[nr];
  return s->r_fd;
}

}  // namespace

int map_ls_savedata(map_lsstat* s, const char* data, int size, int ilon, int ilat) {
  int nr = map_ls_slot(ilon, ilat);
  if (nr < 0 || nr >= MAP_LS_INDEXCNT) {
    d_printf("WARN: map_ls_savedata nr[%d] > MAP_LSHASHFACTOR^2[%d] ipos:%d,%d", nr, MAP_LS_INDEXCNT, ilon, ilat);
    return 0;
  }
  if (s->failed) {
    d_printf("ERROR: map_ls_savedata file '%s': an earlier save failed; block %d,%d not saved", s->fname, ilon, ilat);
    ls_fail(s, "an earlier save into it failed");
    return 0;
  }
  map_lshmap* old;
  int target = save_target(s, nr, &old, ilon, ilat);
  if (target < 0) {
    s->failed = true;
    return 0;
  }
  off_t at = file_length(target);
  size_t written = write_all(target, data, static_cast<size_t>(size), at);
  if (written != static_cast<size_t>(size)) {
    int e = errno;
    d_printf("ERROR: map_ls_savedata written bytes are not as many as requested. i:%d size:%d error:%s",
             static_cast<int>(written), size, strerror(e));
    ls_fail(s, "%s could not be written: %s", target == s->w_fd ? "the new file" : "the file", strerror(e));
    // What was written of the block is cut off again; nothing refers to it.
    if (written && ftruncate(target, at))
      d_printf("ERROR: map_ls_savedata could not cut '%s' back to %lld bytes: %s", s->fname,
               static_cast<long long>(at), strerror(errno));
    s->failed = true;
    return 0;
  }
  if (old && old->pos) {
    uint64_t cnt = s->w_free[0].pos;
    s->w_free[cnt + 1] = *old;  // cnt <= MAP_LS_FREE_REWRITE here: a fuller list started a rewrite
    s->w_free[0].pos = cnt + 1;
    s->w_free[0].size += old->size;
  }
  if (target == s->r_fd)
    s->r_lshpos[nr] = {static_cast<uint64_t>(at), static_cast<uint32_t>(size)};
  else
    s->w_lshpos[nr] = {static_cast<uint64_t>(at), static_cast<uint32_t>(size)};
  s->r_bad[nr] = 0;
  s->changed = true;
  if (s->w_fd >= 0 && s->w_free[0].pos > MAP_LS_FREE_FINISH) return map_ls_statclose(s) < 0 ? 0 : 1;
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
