// Writing, sorting and searching the place index. Appends always seek to the end
// first, so a search sharing the descriptor cannot make a record land mid-file.
// The sort holds the raw file in memory once and moves only pointers into it; the
// index on disk is replaced only by a complete sorted copy.
#include "map/search_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/allocator.h"
#include "core/bytes.h"
#include "core/config.h"
#include "core/file_replace.h"
#include "core/hooks.h"
#include "core/log.h"

int map_search_disabled = 0;
char map_search_error[256] = "";

namespace {

char maps_line[MAP_SEARCH_LINE + 1];  // read window of maps_readpos

// A-Z read as a-z, every other byte as itself.
constexpr std::array<unsigned char, 256> make_fold() {
  std::array<unsigned char, 256> f{};
  for (int i = 0; i < 256; i++) f[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return f;
}
constexpr std::array<unsigned char, 256> fold = make_fold();

bool is_prefix(const char* text, size_t len, const char* name) {
  for (size_t i = 0; i < len; i++)
    if (fold[static_cast<unsigned char>(text[i])] != fold[static_cast<unsigned char>(name[i])]) return false;
  return true;
}

// Copies at most 127 bytes of the text at p (up to NUL or end); returns the
// position behind its NUL, or null when the text runs to the end.
const char* take_text(const char* p, const char* end, char* dest) {
  dest[0] = 0;
  if (p >= end) return nullptr;
  const char* z = static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
  size_t n = static_cast<size_t>((z ? z : end) - p);
  if (n > 127) n = 127;
  memcpy(dest, p, n);
  dest[n] = 0;
  return z ? z + 1 : nullptr;
}

const char* skip_blanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  return p;
}

const char* take_float(const char* p, const char* end, float* v) {
  p = skip_blanks(p, end);
  auto r = std::from_chars(p, end, *v);
  if (r.ec != std::errc() || !std::isfinite(*v)) *v = 0;
  return r.ec == std::errc() ? r.ptr : p;
}

}  // namespace

void map_search_get_filename(char* fn, int len) { snprintf(fn, static_cast<size_t>(len), "%s/search.mapidx", datapath); }

void map_search_open() {
  if (map_search_disabled || map_search_fd > 0) return;
  char fn[128];
  map_search_get_filename(fn, sizeof(fn));
  int fd = fd_open(fn, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = fd_open(fn, O_RDONLY | O_CLOEXEC);  // searching still works
  if (fd < 0) {
    d_printf("map_search_open: cannot open %s", fn);
    return;
  }
  map_search_fd = fd;
}

void map_search_init() {
  if (map_search_disabled) return;
  if (map_search_fd > 0) close(map_search_fd);
  map_search_fd = 0;
}

map_search_data map_search_line2data_n(const char* line, size_t len) {
  map_search_data d{};
  const char* end = line + len;
  const char* p = take_text(line, end, d.name);
  if (p) p = take_text(p, end, d.country);
  if (!p) return d;
  const char* e = p;
  while (e < end && *e && *e != '\n' && *e != '\r') e++;
  p = skip_blanks(p, e);
  long long sid = 0;
  auto r = std::from_chars(p, e, sid);
  if (r.ec == std::errc()) {
    d.id = static_cast<uint64_t>(sid);
  } else {
    uint64_t uid = 0;  // beyond the signed range
    r = std::from_chars(p, e, uid);
    d.id = r.ec == std::errc() ? uid : 0;
  }
  if (r.ec != std::errc()) return d;
  p = take_float(r.ptr, e, &d.lon);
  take_float(p, e, &d.lat);
  return d;
}

map_search_data map_search_line2data(const char* line) {
  size_t n1 = strlen(line);
  size_t n2 = strlen(line + n1 + 1);
  size_t n3 = strcspn(line + n1 + n2 + 2, "\r\n");
  return map_search_line2data_n(line, n1 + n2 + 2 + n3);
}

int map_search_format(char* rec, const char* country, const char* name, uint64_t id, float lon, float lat) {
  if (!name) name = "";
  if (!country) country = "";
  char nums[160];  // room for the longest float in fixed notation, twice
  char* const e = nums + sizeof nums - 1;
  char* q = std::to_chars(nums, e, static_cast<long long>(id)).ptr;
  *q++ = ' ';
  q = std::to_chars(q, e, lon, std::chars_format::fixed, 6).ptr;
  *q++ = ' ';
  q = std::to_chars(q, e, lat, std::chars_format::fixed, 6).ptr;
  *q++ = '\n';
  size_t nl = static_cast<size_t>(q - nums);
  // name NUL country NUL numbers: the texts get what the numbers leave over.
  size_t room = MAP_SEARCH_RECMAX - 2 - nl;
  size_t ln = utf8_cut(name, room);
  size_t lc = utf8_cut(country, room - ln);
  char* p = rec;
  for (const char* s : {name, country}) {
    size_t n = s == name ? ln : lc;
    for (size_t i = 0; i < n; i++) *p++ = s[i] == '\n' || s[i] == '\r' ? ' ' : s[i];
    *p++ = 0;
  }
  memcpy(p, nums, nl);
  return static_cast<int>(p - rec + static_cast<long>(nl));
}

void map_search_add(const char* country, const char* name, uint64_t id, float lon, float lat) {
  if (map_search_disabled) return;
  map_search_open();
  if (map_search_fd <= 0) return;
  char rec[MAP_SEARCH_RECMAX + 1];
  size_t len = static_cast<size_t>(map_search_format(rec, country, name, id, lon, lat));
  lseek(map_search_fd, 0, SEEK_END);
  if (fd_write_all(map_search_fd, rec, len) != len) d_printf("map_search_add: write failed");
}

int map_search_cmp(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; x++, y++) {
    int d = fold[*x] - fold[*y];
    if (d || !*x) return d;
  }
}

long long maps_readpos(long long pos, map_search_data* data, int* size) {
  if (pos < 0 || map_search_fd <= 0) return -1;
  long long ws = pos < 256 ? 0 : pos - 256;
  ssize_t n = pread(map_search_fd, maps_line, MAP_SEARCH_LINE, ws);
  if (n <= 0) return -1;
  maps_line[n] = 0;
  long long rel = pos - ws;
  if (rel >= n) return -1;
  long long begin = rel;
  while (begin > 0 && maps_line[begin - 1] != '\n') begin--;
  if (begin == 0 && ws > 0) return -1;  // the record began before the window
  const char* lf = static_cast<const char*>(memchr(maps_line + begin, '\n', static_cast<size_t>(n - begin)));
  if (!lf) return -1;
  long long len = lf + 1 - (maps_line + begin);
  *data = map_search_line2data_n(maps_line + begin, static_cast<size_t>(len));
  *size = static_cast<int>(len);
  return ws + begin;
}

int map_search(const char* name, map_search_data* data, int datasize) {
  if (map_search_disabled || datasize <= 0) return 0;
  map_search_open();
  d_printf("map_search searching for :'%s'", name);
  struct stat st;
  if (map_search_fd <= 0 || fstat(map_search_fd, &st) != 0 || st.st_size == 0) {
    d_printf("map_search something went wrong. i < 0 name:%s", name);
    return 0;
  }
  // Lower bound over byte offsets: lo ends at the first record not below name,
  // where the run of records that begin with it starts.
  long long lo = 0, hi = st.st_size;
  map_search_data rec;
  int rsize = 0;
  while (lo < hi) {
    long long start = maps_readpos(lo + (hi - lo) / 2, &rec, &rsize);
    if (start < 0) {
      d_printf("map_search something went wrong. i < 0 name:%s", name);
      return 0;
    }
    if (map_search_cmp(name, rec.name) > 0)
      lo = start + rsize;
    else
      hi = start;
  }
  size_t len = strlen(name);
  int found = 0;
  for (int reads = 0; reads < 2 * datasize && found < datasize; reads++) {
    long long start = maps_readpos(lo, &rec, &rsize);
    if (start < 0 || !is_prefix(name, len, rec.name)) break;
    data[found++] = rec;
    lo = start + rsize;
  }
  return found;
}

// ---- the sort ------------------------------------------------------------------

// One record of the sort: the record inside the loaded file and, so that most
// comparisons need not touch the file at all, its first 16 bytes in sort order
// (see make_entry) as two big-endian numbers.
struct maps_entry {
  uint64_t key[2];
  char* rec;
};

struct maps_sort {
  maps_entry* larray;  // records inside the loaded file
  int max;             // capacity of larray
  int cnt;             // records
};

struct maps_qsort {
  int elements;  // length of a range
  int start;     // its first index
};

namespace {

// Smaller ranges are taken first, so the stack never holds more than log2 of
// the record count.
std::array<maps_qsort, 64> maps_qs_data;
int maps_qs_pos = 0;

void maps_qsort_push(int start, int elements) { maps_qs_data[maps_qs_pos++] = {elements, start}; }

bool maps_qsort_pop(maps_qsort* r) {
  if (maps_qs_pos == 0) return false;
  *r = maps_qs_data[--maps_qs_pos];
  return true;
}

// The key holds the bytes that record_cmp compares first: the folded name, its
// NUL, then the rest of the record up to its line break, padded with 0.
maps_entry make_entry(char* rec) {
  maps_entry e = {{0, 0}, rec};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(rec);
  bool in_name = true, ended = false;
  for (int i = 0; i < 16; i++) {
    unsigned c = 0;
    if (!ended) {
      c = in_name ? fold[*p] : *p;
      if (in_name && !*p) in_name = false;
      if (!in_name && (*p == '\n' || *p == '\r')) ended = true, c = 0;
      p++;
    }
    e.key[i / 8] = (e.key[i / 8] << 8) | c;
  }
  return e;
}

// Name order first; records of equal names by the rest of their bytes (country,
// then numbers, up to the line break), so that copies of one record end up next
// to each other and the order is always the same.
int record_cmp(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; x++, y++) {
    int d = fold[*x] - fold[*y];
    if (d) return d;
    if (!*x) break;
  }
  for (x++, y++;; x++, y++) {
    bool ex = *x == '\n' || *x == '\r', ey = *y == '\n' || *y == '\r';
    if (ex || ey) return ex == ey ? 0 : ex ? -1 : 1;
    if (*x != *y) return *x - *y;
  }
}

inline int entry_cmp(const maps_entry& a, const maps_entry& b) {
  if (a.key[0] != b.key[0]) return a.key[0] < b.key[0] ? -1 : 1;
  if (a.key[1] != b.key[1]) return a.key[1] < b.key[1] ? -1 : 1;
  return record_cmp(a.rec, b.rec);
}

void insertion_sort(maps_entry* a, int n) {
  for (int i = 1; i < n; i++) {
    maps_entry t = a[i];
    int j = i;
    for (; j > 0 && entry_cmp(a[j - 1], t) > 0; j--) a[j] = a[j - 1];
    a[j] = t;
  }
}

// Hoare partition around the median of first, middle and last: equal records
// split evenly, so many copies of one name cost no more than distinct names.
// Returns the last index of the left part.
int partition(maps_entry* a, int n) {
  maps_entry x = a[0], y = a[n / 2], z = a[n - 1];
  if (entry_cmp(x, y) > 0) std::swap(x, y);
  if (entry_cmp(y, z) > 0) y = entry_cmp(x, z) > 0 ? x : z;
  const maps_entry p = y;
  int i = -1, j = n;
  for (;;) {
    do i++; while (entry_cmp(a[i], p) < 0);
    do j--; while (entry_cmp(a[j], p) > 0);
    if (i >= j) return j;
    std::swap(a[i], a[j]);
  }
}

}  // namespace

// Quicksort with an explicit stack of ranges.
void map_search_sort_alg2(maps_sort* data) {
  if (data->cnt < 2) return;
  maps_qs_pos = 0;
  maps_qsort_push(0, data->cnt);
  maps_qsort r;
  int passes = 0;
  while (maps_qsort_pop(&r)) {
    while (r.elements > 16) {
      int left = partition(data->larray + r.start, r.elements) + 1;
      maps_qsort l = {left, r.start}, g = {r.elements - left, r.start + left};
      if (l.elements < g.elements) std::swap(l, g);
      maps_qsort_push(l.start, l.elements);
      r = g;
      if (++passes == 251) {
        passes = 0;
        char text[64];
        snprintf(text, sizeof text, "sorting search.mapidx %d", maps_qs_pos);
        main_wnd_status(text, 0);
        main_wnd_update();
      }
    }
    insertion_sort(data->larray + r.start, r.elements);
  }
}

constexpr long long SORT_MAXBLOCK = 900000000;  // bytes the allocator hands out in one block

// Grows the record array to hold at least size records; size 0 frees it.
// -1 when the array would be larger than one block may be.
int map_search_sort_checkmem(maps_sort* sdat, int size) {
  if (size == 0) {
    ml_free(sdat->larray);
    *sdat = {nullptr, 0, 0};
    return 0;
  }
  if (size < sdat->max) return 0;
  long long max = size + size / 2 + 4096LL;
  if (max * static_cast<long long>(sizeof(maps_entry)) > SORT_MAXBLOCK) return -1;
  sdat->larray = static_cast<maps_entry*>(ml_realloc(sdat->larray, static_cast<int>(max * sizeof(maps_entry))));
  ml_addinfo(sdat->larray, "map_search_sort larray");
  sdat->max = static_cast<int>(max);
  return 0;
}

namespace {

constexpr long long SORT_MAXFILE = SORT_MAXBLOCK;

// The bytes the record split stops at: NUL, LF and CR.
constexpr std::array<bool, 256> make_special() {
  std::array<bool, 256> t{};
  t[0] = t['\n'] = t['\r'] = true;
  return t;
}
constexpr std::array<bool, 256> special = make_special();

const char* digits_end(const char* p, int max) {
  const char* q = p;
  while (*q >= '0' && *q <= '9' && q - p <= max) q++;
  return q - p > max ? p : q;
}

// Length of the record at r when its numbers stand exactly as the writer puts
// them ("%lld %f %f" and a line feed), so it can be copied as it is; 0 otherwise.
// *id is its id.
int canonical_len(const char* r, uint64_t* id) {
  const char* p = r + strlen(r) + 1;
  p += strlen(p) + 1;
  const char* q = p + (*p == '-');
  const char* e = digits_end(q, 19);
  long long v = 0;
  if (e == q || *e != ' ' || std::from_chars(p, e, v).ec != std::errc()) return 0;
  *id = static_cast<uint64_t>(v);
  for (char after : {' ', '\n'}) {
    q = e + 1;
    q += *q == '-';
    e = digits_end(q, 39);
    if (e == q || *e != '.' || digits_end(e + 1, 6) != e + 7) return 0;
    e += 7;
    if (*e != after) return 0;
  }
  return static_cast<int>(e + 1 - r);
}

void sort_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void sort_fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(map_search_error, sizeof map_search_error, fmt, ap);
  va_end(ap);
  d_printf("map_search_sort: %s", map_search_error);
}

// Splits the loaded file into records: a line break ends a record only behind its
// second NUL, so a name holding a line break stays one record; blank lines and the
// LF of CR LF start none; a last record without a line break is not taken.
// Records are made what the rewrite will write before they are sorted (line
// breaks in the texts become blanks, long records are cut in place), so that the
// written file is in name order too.
int sort_split(char* buf, long long size, maps_sort* s) {
  long long start = 0;
  int nuls = 0;
  for (long long i = 0;; i++) {
    while (i < size && !special[static_cast<unsigned char>(buf[i])]) i++;
    if (i >= size) break;
    char c = buf[i];
    bool brk = c == '\n' || c == '\r';
    if (brk && start == i) {
      start = i + 1;
    } else if (c == 0) {
      nuls++;
    } else if (nuls < 2) {
      buf[i] = ' ';
    } else {
      if (i - start >= MAP_SEARCH_RECMAX) {
        map_search_data d = map_search_line2data(buf + start);
        char rec[MAP_SEARCH_RECMAX + 1];
        int n = map_search_format(rec, d.country, d.name, d.id, d.lon, d.lat);
        memcpy(buf + start, rec, static_cast<size_t>(n));  // shorter than what it replaces
      }
      if (s->cnt + 1 >= s->max && map_search_sort_checkmem(s, s->cnt + 1024) != 0) {
        sort_fail("more than %d records: too many to sort", s->cnt);
        return -1;
      }
      s->larray[s->cnt++] = make_entry(buf + start);
      start = i + 1;
      nuls = 0;
    }
  }
  return 0;
}

// Reads the whole file into a fresh buffer with a NUL behind it; null on failure.
char* sort_read(const char* fn, long long* size) {
  struct stat st;
  bool found = stat(fn, &st) == 0;
  if (!found || !S_ISREG(st.st_mode)) {
    d_printf("map_search_sort: error on stat %s", fn);
    sort_fail("%s: %s", fn, found ? "not a regular file" : strerror(errno));
    return nullptr;
  }
  if (st.st_size > SORT_MAXFILE) {
    sort_fail("%s is too large to sort (%lld bytes)", fn, static_cast<long long>(st.st_size));
    return nullptr;
  }
  d_printf("map_search_sort: read %ld of data", static_cast<long>(st.st_size));
  char* buf = static_cast<char*>(ml_malloc(static_cast<int>(st.st_size) + 1));
  ml_addinfo(buf, "map_search_sort file");
  int fd = fd_open(fn, O_RDONLY | O_CLOEXEC);
  long long got = 0;
  while (fd >= 0 && got < st.st_size) {
    ssize_t n = read(fd, buf + got, static_cast<size_t>(st.st_size - got));
    if (n <= 0) break;
    got += n;
  }
  if (fd >= 0) close(fd);
  if (got != st.st_size) {
    sort_fail("cannot read %s", fn);
    ml_free(buf);
    return nullptr;
  }
  buf[got] = 0;
  *size = got;
  return buf;
}

void sort_fatal(int, const char*, void* arg) { file_replace_abort(static_cast<file_replace*>(arg)); }

// Writes the sorted records without adjacent copies of one id in the place of fn.
// Returns 0 when the new index is complete and in place; the old one stays otherwise.
int sort_write(const maps_sort* s, const char* fn) {
  static file_replace fr;  // the sort never runs twice at once
  if (file_replace_open(&fr, fn) != 0) {
    sort_fail("%s", file_replace_error());
    return -1;
  }
  fatal_hook_add(sort_fatal, &fr);
  uint64_t prev = 0;
  for (int i = 0; i < s->cnt && !fr.error; i++) {
    if (i % 10000 == 0) {
      char text[64];
      snprintf(text, sizeof text, "save search.mapidx %d", i);
      main_wnd_status(text, 0);
      main_wnd_update();
    }
    if (i + 16 < s->cnt) __builtin_prefetch(s->larray[i + 16].rec);  // sorted order reads the file at random
    const char* r = s->larray[i].rec;
    if (i > 0 && map_search_cmp(s->larray[i - 1].rec, r) > 0)
      d_printf("sorting went wrong. %d '%s' < %d '%s'", i - 1, s->larray[i - 1].rec, i, r);
    uint64_t id = 0;
    int n = canonical_len(r, &id);
    map_search_data d;
    if (!n) {
      d = map_search_line2data(r);
      id = d.id;
    }
    if (id != prev) {
      char rec[MAP_SEARCH_RECMAX + 1];
      if (!n) {
        n = map_search_format(rec, d.country, d.name, d.id, d.lon, d.lat);
        r = rec;
      }
      file_replace_write(&fr, r, static_cast<size_t>(n));
    }
    prev = id;
  }
  int rc = fr.error ? -1 : file_replace_commit(&fr);
  if (rc != 0) {
    sort_fail("%s", file_replace_error());
    file_replace_abort(&fr);
  }
  fatal_hook_remove(sort_fatal, &fr);
  return rc;
}

int sort_file(const char* fn) {
  long long size = 0;
  char* buf = sort_read(fn, &size);
  if (!buf) return -1;
  maps_sort s = {nullptr, 0, 0};
  if (sort_split(buf, size, &s) != 0) {
    map_search_sort_checkmem(&s, 0);
    ml_free(buf);
    return -1;
  }
  d_printf("map_search_sort: found %d entrys", s.cnt);
  map_search_sort_alg2(&s);
  d_printf("map_search_sort: finished sorting.");
  int r = sort_write(&s, fn);
  map_search_sort_checkmem(&s, 0);
  ml_free(buf);
  return r;
}

}  // namespace

int map_search_sort() {
  map_search_error[0] = 0;
  if (map_search_disabled) {
    sort_fail("a sort is already running");
    return -1;
  }
  app_status = APPSTATUS_loadfromweb;
  d_printf("map_search_sort entering");
  map_search_init();
  map_search_disabled = 1;
  char fn[128];
  map_search_get_filename(fn, sizeof fn);
  d_printf("map_search_sort: src:%s", fn);
  int r = sort_file(fn);
  map_search_disabled = 0;
  if (r == 0) {
    d_printf("map_search_sort: complete sorted");
    map_search_open();
  }
  app_status = APPSTATUS_nothing;
  return r;
}
