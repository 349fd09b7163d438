// The search of the place index with its side file of word starts and POI kinds.
#include "map/search_find.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/bytes.h"
#include "core/config.h"
#include "core/file_replace.h"
#include "core/hooks.h"
#include "core/log.h"
#include "map/search_fold.h"

namespace {

// The POI kinds: the OSM tag, then the words that find them (English and the
// names OSM uses locally), '|' between words.
struct kind_row {
  const char* name;
  const char* key;
  const char* value;
  const char* words;
};
const kind_row kind_rows[] = {
    {"fuel", "amenity", "fuel",
     "fuel|petrol|gas station|filling station|tankstelle|gasolinera|benzinera|station-service|carburant|"
     "distributore|benzinaio"},
    {"pharmacy", "amenity", "pharmacy", "pharmacy|chemist|apotheke|farmacia|farmàcia|pharmacie|apteka"},
    {"hospital", "amenity", "hospital", "hospital|krankenhaus|klinikum|klinik|hôpital|ospedale|szpital"},
    {"parking", "amenity", "parking",
     "parking|car park|parkplatz|parkhaus|aparcament|aparcamiento|estacionamiento|parcheggio"},
    {"restaurant", "amenity", "restaurant", "restaurant|restaurante|gasthaus|gaststätte|ristorante|restauracja"},
};
constexpr int KIND_ROWS = sizeof kind_rows / sizeof kind_rows[0];

// One entry of the side file: the folded text from a word's start, or 0x01 and
// the kind of a POI, padded with NUL; and where the record lies in the index.
constexpr size_t WORD_KEY = 28;
struct word_entry {
  char key[WORD_KEY];
  uint32_t off;  // little-endian on disk
};
static_assert(sizeof(word_entry) == 32);
constexpr char WORDS_MAGIC[8] = {'V', 'N', 'W', 'O', 'R', 'D', 'S', '1'};
constexpr size_t WORDS_HEAD = 32;  // magic, then size, mtime in ns and inode of the index

struct index_ident {
  uint64_t size, mtime, ino;
  bool operator==(const index_ident&) const = default;
};

index_ident ident_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_size),
          static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL + static_cast<uint64_t>(st.st_mtim.tv_nsec),
          static_cast<uint64_t>(st.st_ino)};
}

// What the search reads the words from: the side file, or (where it cannot be
// written) the entries in memory.
struct words_state {
  bool ready = false;
  index_ident of{};
  int fd = -1;
  std::vector<word_entry> mem;
  long long n = 0;
} words;
int preparing = 0;

void words_path(char* fn, size_t len) { snprintf(fn, len, "%s/search.mapwords", datapath); }

void words_close() {
  if (words.fd >= 0) close(words.fd);
  words.fd = -1;
  words.mem.clear();
  words.mem.shrink_to_fit();
  words.ready = false;
  words.n = 0;
}

bool is_sep(unsigned char c) { return c < 0x80 && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z'); }

word_entry entry_of(const char* key, size_t n, uint32_t off) {
  word_entry e{};
  memcpy(e.key, key, std::min(n, WORD_KEY));
  e.off = off;
  return e;
}

// The entries of one record: a word start after the first, and its POI kind.
void record_entries(const char* name, uint64_t id, uint32_t off, std::vector<word_entry>* out) {
  char f[MAP_FOLD_MAX];
  size_t fl = map_fold(name, strlen(name), f, sizeof f);
  for (size_t i = 1; i < fl; i++)
    if (is_sep(static_cast<unsigned char>(f[i - 1])) && !is_sep(static_cast<unsigned char>(f[i])))
      out->push_back(entry_of(f + i, fl - i, off));
  int kind = map_search_kind(id);
  if (kind >= MAP_SEARCH_K_POI && kind < MAP_SEARCH_K_POI + KIND_ROWS) {
    char k[2] = {1, static_cast<char>(kind)};
    out->push_back(entry_of(k, 2, off));
  }
}

// Walks the index at p of n bytes: whether it is in name order (1 when not, -1
// when a record is damaged) and its entries.
int scan_index(const char* p, size_t n, std::vector<word_entry>* out) {
  char prev[MAP_FOLD_MAX] = "", cur[MAP_FOLD_MAX];
  size_t at = 0;
  for (long long cnt = 0; at < n; cnt++) {
    const char* lf = static_cast<const char*>(memchr(p + at, '\n', std::min<size_t>(n - at, MAP_SEARCH_LINE)));
    if (!lf) return -1;
    size_t len = static_cast<size_t>(lf + 1 - (p + at));
    map_search_data d = map_search_line2data_n(p + at, len);
    map_fold(d.name, strlen(d.name), cur, sizeof cur);
    if (strcmp(prev, cur) > 0) return 1;
    memcpy(prev, cur, strlen(cur) + 1);
    record_entries(d.name, d.id, static_cast<uint32_t>(at), out);
    at += len;
    if (cnt % 100000 == 99999) {
      char text[64];
      snprintf(text, sizeof text, "search.mapidx words %lld", cnt + 1);
      main_wnd_status(text, 0);
      main_wnd_update();
    }
  }
  return 0;
}

int scan_open_index(std::vector<word_entry>* out, index_ident* id) {
  struct stat st;
  if (fstat(map_search_fd, &st) != 0) return -1;
  *id = ident_of(st);
  if (st.st_size == 0) return 0;
  if (st.st_size > 0xffffffffLL) return -1;
  void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, map_search_fd, 0);
  if (m == MAP_FAILED) return -1;
  madvise(m, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
  int r = scan_index(static_cast<const char*>(m), static_cast<size_t>(st.st_size), out);
  munmap(m, static_cast<size_t>(st.st_size));
  return r;
}

bool entry_below(const word_entry& a, const word_entry& b) {
  int c = memcmp(a.key, b.key, WORD_KEY);
  return c ? c < 0 : a.off < b.off;
}

// Writes the side file; the entries stay in memory when it cannot be written.
void words_store(std::vector<word_entry>&& e, const index_ident& id) {
  std::sort(e.begin(), e.end(), entry_below);
  std::vector<char> bytes(WORDS_HEAD + e.size() * sizeof(word_entry));
  memcpy(bytes.data(), WORDS_MAGIC, 8);
  char* q = put_u64(put_u64(put_u64(bytes.data() + 8, id.size), id.mtime), id.ino);
  for (const word_entry& w : e) {
    memcpy(q, w.key, WORD_KEY);
    q = put_u32(q + WORD_KEY, w.off);
  }
  char fn[160];
  words_path(fn, sizeof fn);
  words.n = static_cast<long long>(e.size());
  words.of = id;
  words.ready = true;
  if (file_replace_bytes(fn, bytes.data(), bytes.size()) == 0) words.fd = fd_open(fn, O_RDONLY | O_CLOEXEC);
  if (words.fd < 0) {
    d_printf("map_search: %s cannot be written; its words are kept in memory", fn);
    words.mem = std::move(e);
  }
}

// Takes the side file when it was made from this index.
bool words_take(const index_ident& id) {
  char fn[160];
  words_path(fn, sizeof fn);
  int fd = fd_open(fn, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[WORDS_HEAD];
  struct stat st;
  index_ident of;
  bool ok = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && !memcmp(head, WORDS_MAGIC, 8) &&
            fstat(fd, &st) == 0 && (st.st_size - static_cast<off_t>(WORDS_HEAD)) % 32 == 0;
  if (ok) of = {get_u64(head + 8), get_u64(head + 16), get_u64(head + 24)};
  if (!ok || !(of == id)) {
    close(fd);
    return false;
  }
  words.fd = fd;
  words.of = id;
  words.n = (st.st_size - static_cast<off_t>(WORDS_HEAD)) / 32;
  words.ready = true;
  return true;
}

int prepare_scan() {
  std::vector<word_entry> e;
  index_ident id;
  int r = scan_open_index(&e, &id);
  if (r == 1) {
    d_printf("map_search: search.mapidx is not in name order: sorting it");
    if (map_search_sort() != 0) {  // searched as it is: what lies out of order may be missed
      d_printf("map_search: the index cannot be sorted (%s); searched as it is", map_search_error);
      map_search_open();
      words_store({}, id);
      return 0;
    }
    map_search_open();
    e.clear();
    r = scan_open_index(&e, &id);
  }
  if (r < 0) d_printf("map_search: search.mapidx has a damaged record; no word starts beyond it");
  if (r == 1) d_printf("map_search: search.mapidx is still not in name order");
  words_store(std::move(e), id);
  return 0;
}

bool word_at(long long i, word_entry* e) {
  if (!words.mem.empty()) {
    *e = words.mem[static_cast<size_t>(i)];
    return true;
  }
  char b[32];
  if (pread(words.fd, b, sizeof b, static_cast<off_t>(WORDS_HEAD + i * 32)) != 32) return false;
  memcpy(e->key, b, WORD_KEY);
  e->off = get_u32(b + WORD_KEY);
  return true;
}

}  // namespace

int map_search_kind(uint64_t id) { return static_cast<int>((id >> MAP_SEARCH_KIND_SHIFT) & 0x7f); }

const char* map_search_kind_name(int kind) {
  if (kind >= MAP_SEARCH_K_POI && kind < MAP_SEARCH_K_POI + KIND_ROWS) return kind_rows[kind - MAP_SEARCH_K_POI].name;
  return kind == MAP_SEARCH_K_STREET ? "street" : kind == MAP_SEARCH_K_HOUSE ? "house" : "place";
}

int map_search_poi_kind(const char* key, const char* value) {
  if (!key || !value) return -1;
  for (int i = 0; i < KIND_ROWS; i++)
    if (!strcmp(kind_rows[i].key, key) && !strcmp(kind_rows[i].value, value)) return MAP_SEARCH_K_POI + i;
  return -1;
}

const char* map_search_town(const map_search_hit& h) { return h.kind == MAP_SEARCH_K_PLACE ? "" : h.d.country; }

const char* map_search_compass(float bearing) {
  static const char* const names[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
  int i = static_cast<int>(std::floor((bearing + 22.5f) / 45.0f));
  return names[((i % 8) + 8) % 8];
}

int map_search_prepare() {
  if (map_search_disabled || preparing) return -1;
  map_search_open();
  struct stat st;
  if (map_search_fd <= 0 || fstat(map_search_fd, &st) != 0) return -1;
  index_ident id = ident_of(st);
  if (words.ready && words.of == id) return 0;
  words_close();
  if (words_take(id)) return 0;
  preparing = 1;
  int r = prepare_scan();
  preparing = 0;
  return r;
}

namespace {

constexpr int CANDIDATES = 5000;  // taken of each group when ordered by distance

struct finder {
  const char* q;
  size_t ql;
  int cap;
  std::vector<map_search_hit> hits;
  std::unordered_set<long long> seen;  // offsets: a record comes once

  void add(const map_search_data& d, long long off, int match) {
    if (!seen.insert(off).second) return;
    map_search_hit h{};
    h.d = d;
    h.kind = map_search_kind(d.id);
    h.match = match;
    h.dist_km = -1;
    hits.push_back(h);
  }
};

// The fold of what was typed, without blanks around it.
size_t fold_query(const char* text, char* q) {
  size_t n = map_fold(text, strlen(text), q, MAP_FOLD_MAX, true);
  size_t b = 0;
  while (b < n && q[b] == ' ') b++;
  while (n > b && q[n - 1] == ' ') n--;
  memmove(q, q + b, n - b);
  q[n - b] = 0;
  return n - b;
}

// The records whose name begins with the text: from the lower bound on, read in
// large pieces.
void find_prefix(finder& f) {
  long long at = map_search_lower(f.q);
  static char buf[1 << 16];
  for (int got = 0; at >= 0 && got < f.cap;) {
    ssize_t n = pread(map_search_fd, buf, sizeof buf, at);
    if (n <= 0) return;
    size_t p = 0;
    for (; got < f.cap; got++) {
      const char* lf = static_cast<const char*>(memchr(buf + p, '\n', static_cast<size_t>(n) - p));
      if (!lf) break;
      size_t len = static_cast<size_t>(lf + 1 - (buf + p));
      map_search_data d = map_search_line2data_n(buf + p, len);
      char fn[MAP_FOLD_MAX];
      size_t fl = map_fold(d.name, strlen(d.name), fn, sizeof fn);
      if (fl < f.ql || memcmp(fn, f.q, f.ql) != 0) return;
      f.add(d, at + static_cast<long long>(p), fl == f.ql ? MAP_SEARCH_M_EXACT : MAP_SEARCH_M_PREFIX);
      p += len;
    }
    if (p == 0) return;  // no line break in a whole piece: nothing readable follows
    at += static_cast<long long>(p);
  }
}

// Whether a word after the first of name begins with q (for texts longer than an
// entry's key).
bool later_word_begins(const char* name, const char* q, size_t ql) {
  char f[MAP_FOLD_MAX];
  size_t fl = map_fold(name, strlen(name), f, sizeof f);
  for (size_t i = 1; i + ql <= fl; i++)
    if (is_sep(static_cast<unsigned char>(f[i - 1])) && !memcmp(f + i, q, ql)) return true;
  return false;
}

// The records of the side file's entries that begin with key.
void find_entries(finder& f, const char* key, size_t kl, int match) {
  if (!words.ready) return;
  const bool longer = kl > WORD_KEY;
  kl = std::min(kl, WORD_KEY);
  long long lo = 0, hi = words.n;
  word_entry e;
  while (lo < hi) {
    long long mid = lo + (hi - lo) / 2;
    if (!word_at(mid, &e)) return;
    if (memcmp(e.key, key, kl) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (int got = 0; lo < words.n && got < f.cap && word_at(lo, &e) && !memcmp(e.key, key, kl); lo++) {
    map_search_data d;
    int size;
    if (maps_readpos(e.off, &d, &size) != e.off) continue;  // the index changed under the side file
    if (longer && !later_word_begins(d.name, f.q, f.ql)) continue;
    f.add(d, e.off, match);
    got++;
  }
}

// The POI kind a text names: one of the kind's words, or the beginning (4 letters
// or more) of one. -1 for none.
int query_kind(const char* q, size_t ql) {
  for (int i = 0; i < KIND_ROWS; i++)
    for (const char* w = kind_rows[i].words; *w;) {
      size_t n = strcspn(w, "|");
      char fw[MAP_FOLD_MAX];
      size_t fl = map_fold(w, n, fw, sizeof fw);
      if ((fl == ql || (ql >= 4 && ql < fl)) && !memcmp(fw, q, ql)) return MAP_SEARCH_K_POI + i;
      w += n + (w[n] == '|');
    }
  return -1;
}

void measure(map_search_hit& h, map_pos from) {
  if (!std::isfinite(h.d.lon) || !std::isfinite(h.d.lat)) {
    h.dist_km = INFINITY;
    return;
  }
  h.dist_km = map_getdistance(from, {h.d.lon, h.d.lat});
  double dlon = std::remainder(static_cast<double>(h.d.lon) - from.lon, 360.0);
  double dx = dlon * std::cos(from.lat * MAP_PI / 180.0), dy = static_cast<double>(h.d.lat) - from.lat;
  double b = std::atan2(dx, dy) * 180.0 / MAP_PI;
  h.bearing = static_cast<float>(b < 0 ? b + 360.0 : b);
}

}  // namespace

int map_search_find(const char* text, const map_pos* near, map_search_hit* out, int max) {
  char q[MAP_FOLD_MAX];
  size_t ql = fold_query(text, q);
  if (max <= 0 || ql == 0 || map_search_prepare() != 0) return 0;
  d_printf("map_search_find '%s'", text);
  finder f{q, ql, near ? std::max(CANDIDATES, max) : max, {}, {}};
  int kind = query_kind(q, ql);
  if (kind >= 0) {
    const char key[2] = {1, static_cast<char>(kind)};
    find_entries(f, key, 2, MAP_SEARCH_M_KIND);
  }
  find_prefix(f);
  find_entries(f, q, ql, MAP_SEARCH_M_WORD);
  if (near)
    for (map_search_hit& h : f.hits) measure(h, *near);
  // Without a number in the text a street comes before its houses.
  const bool number = strpbrk(q, "0123456789") != nullptr;
  auto rank = [number](const map_search_hit& h) { return h.match * 2 + (!number && h.kind == MAP_SEARCH_K_HOUSE); };
  std::stable_sort(f.hits.begin(), f.hits.end(), [&](const map_search_hit& a, const map_search_hit& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a.dist_km < b.dist_km;
  });
  int n = std::min(max, static_cast<int>(f.hits.size()));
  std::copy(f.hits.begin(), f.hits.begin() + n, out);
  return n;
}
