// Writing, sorting and searching the place index. Appends always seek to the end
// first, so a search sharing the descriptor cannot make a record land mid-file.
// The sort holds the raw file in memory once and moves only pointers into it; the
// index on disk is replaced only by a complete sorted copy.
#include "map/search_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/allocator.h"
#include "core/bytes.h"
#include "core/config.h"
#include "core/file_replace.h"
#include "core/hooks.h"
#include "core/log.h"
#include "map/search_fold.h"

int map_search_disabled = 0;
char map_search_error[256] = "";

namespace {

char maps_line[MAP_SEARCH_LINE + 1];  // read window of maps_readpos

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

int map_search_cmp(const char* a, const char* b) { return map_fold_cmp(a, b); }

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

namespace {

// Whether the fold of name begins with the folded text q of ql bytes.
bool folded_prefix(const char* q, size_t ql, const char* name) {
  char f[MAP_FOLD_MAX];
  size_t fl = map_fold(name, strlen(name), f, sizeof f);
  return fl >= ql && memcmp(f, q, ql) == 0;
}

}  // namespace

long long map_search_lower(const char* q) {
  struct stat st;
  if (map_search_fd <= 0 || fstat(map_search_fd, &st) != 0 || st.st_size == 0) return -1;
  // Over byte offsets: lo ends at the first record not below q, where the run of
  // records that begin with it starts.
  long long lo = 0, hi = st.st_size;
  map_search_data rec;
  int rsize = 0;
  while (lo < hi) {
    long long start = maps_readpos(lo + (hi - lo) / 2, &rec, &rsize);
    if (start < 0) return -1;
    char f[MAP_FOLD_MAX];
    map_fold(rec.name, strlen(rec.name), f, sizeof f);
    if (strcmp(q, f) > 0)
      lo = start + rsize;
    else
      hi = start;
  }
  return lo;
}

int map_search(const char* name, map_search_data* data, int datasize) {
  if (map_search_disabled || datasize <= 0) return 0;
  map_search_open();
  d_printf("map_search searching for :'%s'", name);
  char q[MAP_FOLD_MAX];
  size_t len = map_fold(name, strlen(name), q, sizeof q, true);
  long long lo = map_search_lower(q);
  if (lo < 0) {
    d_printf("map_search something went wrong. i < 0 name:%s", name);
    return 0;
  }
  int found = 0;
  map_search_data rec;
  int rsize = 0;
  for (int reads = 0; reads < 2 * datasize && found < datasize; reads++) {
    long long start = maps_readpos(lo, &rec, &rsize);
    if (start < 0 || !folded_prefix(q, len, rec.name)) break;
    data[found++] = rec;
    lo = start + rsize;
  }
  return found;
}

// ---- the sort ------------------------------------------------------------------

// One record of the sort: where it lies in the loaded file and, so that most
// comparisons need not touch the file at all, its first 28 bytes in sort order
// (see make_entry) as big-endian numbers.
struct maps_entry {
  uint64_t key[3];
  uint32_t key_tail;
  uint32_t rec;  // offset in the loaded file, or SORT_EXTRA + offset in sort_extra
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

constexpr int SORT_SMALL = 32;

void maps_qsort_push(int start, int elements) { maps_qs_data[maps_qs_pos++] = {elements, start}; }

bool maps_qsort_pop(maps_qsort* r) {
  if (maps_qs_pos == 0) return false;
  *r = maps_qs_data[--maps_qs_pos];
  return true;
}

bool is_break(unsigned char c) { return c == '\n' || c == '\r'; }

char* sort_buf;  // the loaded file
// Records that grew when made what the rewrite writes (their numbers in another
// form), which the loaded file has no room for.
std::vector<char> sort_extra;
constexpr uint32_t SORT_EXTRA = 0x80000000u;

const char* rec_of(const maps_entry& e) {
  return e.rec & SORT_EXTRA ? sort_extra.data() + (e.rec & ~SORT_EXTRA) : sort_buf + e.rec;
}

template <typename T>
T load_be(const unsigned char* p) {
  T v;
  memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
    if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
  }
  return v;
}

// The entry of the record at rec (found again by off), whose name has namelen
// bytes and which has len bytes before its line break. The key holds the bytes
// that record_cmp compares first: the folded name, its NUL, then the rest of the
// record, padded with 0.
maps_entry make_entry(const char* rec, uint32_t off, size_t namelen, size_t len) {
  unsigned char k[28] = {};
  char f[MAP_FOLD_MAX];
  size_t fl = map_fold(rec, namelen, f, sizeof f);
  if (fl >= sizeof k) {
    memcpy(k, f, sizeof k);
  } else {
    memcpy(k, f, fl);
    size_t rest = len - namelen;  // the name's NUL and what follows it
    memcpy(k + fl, rec + namelen, std::min(rest, sizeof k - fl));
  }
  return {{load_be<uint64_t>(k), load_be<uint64_t>(k + 8), load_be<uint64_t>(k + 16)},
          load_be<uint32_t>(k + 24), off};
}

// Name order first; records of equal names by the rest of their bytes (country,
// then numbers, up to the line break), so that copies of one record end up next
// to each other and the order is always the same.
int record_cmp(const char* a, const char* b) {
  if (int d = map_fold_cmp(a, b)) return d;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a + strlen(a));
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b + strlen(b));
  for (x++, y++;; x++, y++) {
    bool ex = is_break(*x), ey = is_break(*y);
    if (ex || ey) return ex == ey ? 0 : ex ? -1 : 1;
    if (*x != *y) return *x - *y;
  }
}

// Whether record a sorts before record b.
inline bool below(const maps_entry& a, const maps_entry& b) {
  for (int w = 0; w < 3; w++)
    if (a.key[w] != b.key[w]) return a.key[w] < b.key[w];
  if (a.key_tail != b.key_tail) return a.key_tail < b.key_tail;
  return record_cmp(rec_of(a), rec_of(b)) < 0;
}

void insertion_sort(maps_entry* a, int n) {
  for (int i = 1; i < n; i++) {
    maps_entry t = a[i];
    int j = i;
    for (; j > 0 && below(t, a[j - 1]); j--) a[j] = a[j - 1];
    a[j] = t;
  }
}

// The median of the first, middle and last record to the front.
void median_to_front(maps_entry* a, int n) {
  int m = n / 2;
  if (below(a[m], a[0])) std::swap(a[m], a[0]);
  if (below(a[n - 1], a[m])) std::swap(a[n - 1], a[m]);
  if (below(a[m], a[0])) std::swap(a[m], a[0]);
  std::swap(a[0], a[m]);
}

// Hoare partition around the median of first, middle and last, which waits at the
// front and then goes between the parts: equal records split evenly, so many
// copies of one name cost no more than distinct names. Returns the pivot's index.
// A block of records is compared before any is moved, so that no comparison steers
// a jump: jumps mispredicted at every other record cost more than the comparisons.
int partition(maps_entry* a, int n) {
  median_to_front(a, n);
  const maps_entry p = a[0];
  constexpr int B = 64;
  unsigned char ol[B], orr[B];  // the records of the left and right block that change sides
  int l = 1, r = n - 1;         // [1, l) is not above p, (r, n) not below
  int nl = 0, nr = 0, sl = 0, sr = 0;
  while (r - l + 1 >= 2 * B) {
    if (nl == 0) {
      for (int i = sl = 0; i < B; i++) {
        ol[nl] = static_cast<unsigned char>(i);
        nl += !below(a[l + i], p);
      }
    }
    if (nr == 0) {
      for (int i = sr = 0; i < B; i++) {
        orr[nr] = static_cast<unsigned char>(i);
        nr += !below(p, a[r - i]);
      }
    }
    int k = std::min(nl, nr);
    for (int i = 0; i < k; i++) std::swap(a[l + ol[sl + i]], a[r - orr[sr + i]]);
    nl -= k, nr -= k, sl += k, sr += k;
    if (nl == 0) l += B;
    if (nr == 0) r -= B;
  }
  int i = l - 1, j = r + 1;  // the rest one by one
  for (;;) {
    do i++; while (i <= r && below(a[i], p));
    do j--; while (j >= l && below(p, a[j]));
    if (i >= j) break;
    std::swap(a[i], a[j]);
  }
  std::swap(a[0], a[j]);
  return j;
}

}  // namespace

// Quicksort with an explicit stack of ranges; small ranges are finished by
// insertion, which is quicker there.
void map_search_sort_alg2(maps_sort* data) {
  if (data->cnt < 2) return;
  maps_qs_pos = 0;
  maps_qsort_push(0, data->cnt);
  maps_qsort r;
  int passes = 0;
  while (maps_qsort_pop(&r)) {
    while (r.elements > SORT_SMALL) {
      int k = partition(data->larray + r.start, r.elements);
      maps_qsort l = {k, r.start}, g = {r.elements - k - 1, r.start + k + 1};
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
static_assert(SORT_MAXFILE <= UINT32_MAX, "a record is found by its 32-bit offset in the file");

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

int sort_add(maps_sort* s, const char* rec, uint32_t off, size_t namelen, size_t len) {
  if (s->cnt + 1 >= s->max && map_search_sort_checkmem(s, s->cnt + 1024) != 0) {
    sort_fail("more than %d records: too many to sort", s->cnt);
    return -1;
  }
  s->larray[s->cnt++] = make_entry(rec, off, namelen, len);
  return 0;
}

// Adds the record from start to its line break at brk as the rewrite will write
// it: a record longer than a written one, or whose numbers stand in another form,
// is formatted anew (which may cut its name) before the order is fixed, so that
// the written file is in name order too.
int sort_take(maps_sort* s, long long start, long long brk) {
  char* r = sort_buf + start;
  uint32_t off = static_cast<uint32_t>(start);
  uint64_t id;
  if (brk - start >= MAP_SEARCH_RECMAX || !canonical_len(r, &id)) {
    map_search_data d = map_search_line2data(r);
    char rec[MAP_SEARCH_RECMAX + 1];
    int n = map_search_format(rec, d.country, d.name, d.id, d.lon, d.lat);
    if (n <= brk - start + 1) {
      memcpy(r, rec, static_cast<size_t>(n));
    } else {
      off = SORT_EXTRA + static_cast<uint32_t>(sort_extra.size());
      sort_extra.insert(sort_extra.end(), rec, rec + n);
      r = sort_extra.data() + (off & ~SORT_EXTRA);
    }
  }
  size_t namelen = strlen(r), len = namelen;
  while (!is_break(static_cast<unsigned char>(r[len]))) len++;
  return sort_add(s, r, off, namelen, len);
}

// The line feed ending the common record, "name NUL country NUL numbers LF" of
// less than MAP_SEARCH_RECMAX bytes without a CR, found by a few memchr instead of
// byte by byte, and the name's NUL in *z; null for anything else, which the byte
// scan takes.
const char* plain_record(const char* p, const char* end, const char** z) {
  size_t room = static_cast<size_t>(end - p < MAP_SEARCH_RECMAX ? end - p : MAP_SEARCH_RECMAX);
  const char* lf = static_cast<const char*>(memchr(p, '\n', room));
  if (!lf || lf == p) return nullptr;
  size_t n = static_cast<size_t>(lf - p);
  *z = static_cast<const char*>(memchr(p, 0, n));
  if (!*z || !memchr(*z + 1, 0, static_cast<size_t>(lf - *z - 1)) || memchr(p, '\r', n)) return nullptr;
  return lf;
}

// Splits the loaded file into records: a line break ends a record only behind its
// second NUL, so a name holding a line break stays one record; blank lines and the
// LF of CR LF start none; a last record without a line break is not taken.
// Records are made what the rewrite will write before they are sorted (line
// breaks in the texts become blanks, see sort_take).
int sort_split(char* buf, long long size, maps_sort* s) {
  long long start = 0;
  int nuls = 0;
  for (long long i = 0;; i++) {
    if (i == start && i < size) {
      const char* z;
      if (const char* lf = plain_record(buf + i, buf + size, &z)) {
        if (sort_take(s, i, lf - buf) != 0) return -1;
        i = lf - buf;
        start = i + 1;
        continue;
      }
    }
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
      if (sort_take(s, start, i) != 0) return -1;
      start = i + 1;
      nuls = 0;
    }
  }
  return 0;
}

// The loaded file, read at random by the sort, on huge pages where the system has
// them: fewer page faults, far fewer TLB misses.
void huge_pages(void* p, long long n) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p), e = a + static_cast<uintptr_t>(n);
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  a = (a + page - 1) & ~(page - 1);
  if (e > a) madvise(reinterpret_cast<void*>(a), e - a, MADV_HUGEPAGE);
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
  huge_pages(buf, st.st_size);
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

constexpr size_t SORT_OUTBUF = 256 << 10;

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
  static char out[SORT_OUTBUF];  // gathered records, written as one
  size_t outlen = 0;
  uint64_t prev = 0;
  for (int i = 0; i < s->cnt && !fr.error; i++) {
    if (i % 10000 == 0) {
      char text[64];
      snprintf(text, sizeof text, "save search.mapidx %d", i);
      main_wnd_status(text, 0);
      main_wnd_update();
    }
    if (i + 16 < s->cnt) __builtin_prefetch(rec_of(s->larray[i + 16]));  // sorted order reads the file at random
    const char* r = rec_of(s->larray[i]);
    if (i > 0 && map_search_cmp(rec_of(s->larray[i - 1]), r) > 0)
      d_printf("sorting went wrong. %d '%s' < %d '%s'", i - 1, rec_of(s->larray[i - 1]), i, r);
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
      if (outlen + static_cast<size_t>(n) > sizeof out) {
        file_replace_write(&fr, out, outlen);
        outlen = 0;
      }
      memcpy(out + outlen, r, static_cast<size_t>(n));
      outlen += static_cast<size_t>(n);
    }
    prev = id;
  }
  file_replace_write(&fr, out, outlen);
  int rc = fr.error ? -1 : file_replace_commit(&fr);
  if (rc != 0) {
    sort_fail("%s", file_replace_error());
    file_replace_abort(&fr);
  }
  fatal_hook_remove(sort_fatal, &fr);
  return rc;
}

// Sorts the size bytes of buf (a NUL behind them) into the index fn; frees buf.
int sort_buffer(char* buf, long long size, const char* fn) {
  sort_buf = buf;
  maps_sort s = {nullptr, 0, 0};
  int r = sort_split(buf, size, &s);
  if (r == 0) {
    d_printf("map_search_sort: found %d entrys", s.cnt);
    map_search_sort_alg2(&s);
    d_printf("map_search_sort: finished sorting.");
    r = sort_write(&s, fn);
  }
  map_search_sort_checkmem(&s, 0);
  ml_free(buf);
  sort_buf = nullptr;
  std::vector<char>().swap(sort_extra);
  return r;
}

// The sort of the raw index in buf, or of the index file fn when buf is null.
int sort_run(const char* fn, char* buf, long long size) {
  map_search_error[0] = 0;
  if (map_search_disabled) {
    sort_fail("a sort is already running");
    ml_free(buf);
    return -1;
  }
  app_status = APPSTATUS_loadfromweb;
  d_printf("map_search_sort entering");
  map_search_init();
  map_search_disabled = 1;
  d_printf("map_search_sort: src:%s", fn);
  if (!buf) buf = sort_read(fn, &size);
  int r = buf ? sort_buffer(buf, size, fn) : -1;
  map_search_disabled = 0;
  if (r == 0) {
    d_printf("map_search_sort: complete sorted");
    map_search_open();
  }
  app_status = APPSTATUS_nothing;
  return r;
}

}  // namespace

int map_search_sort() {
  char fn[128];
  map_search_get_filename(fn, sizeof fn);
  return sort_run(fn, nullptr, 0);
}

int map_search_sort_path(const char* fn) { return sort_run(fn, nullptr, 0); }

int map_search_sort_raw(char* buf, long long size) {
  char fn[128];
  map_search_get_filename(fn, sizeof fn);
  return sort_run(fn, buf, size);
}
