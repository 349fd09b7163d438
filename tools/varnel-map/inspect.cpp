// check, dump and defrag: thin commands over the map store. Blocks are read through
// the system's own loader (map_load_hash), so what check accepts is what the
// navigator can show; the container itself is checked from its raw bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "core/config.h"
#include "core/log.h"
#include "map/block_cache.h"
#include "map/block_codec.h"
#include "map/block_store.h"
#include "map/map_file.h"
#include "map/search_index.h"
#include "tools/varnel-map/commands.h"
#include "tools/varnel-map/tool_log.h"

namespace {

// One .mapdata file opened for inspection.
struct map_file_view {
  std::string path;
  int fd = -1;
  long long length = 0;
  std::vector<map_lshmap> index, freelist;
  bool named = false;        // name is mlon<N>lat<M>.mapdata
  int lon_deg = 0, lat_deg = 0;
  bool via_loader = false;   // blocks can be read through map_load_hash

  ~map_file_view() {
    if (fd >= 0) close(fd);
  }
};

bool ends_with(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Opens and reads the index and free list; an error text when that fails.
std::string view_open(map_file_view& v, const std::string& path) {
  v.path = path;
  struct stat st;
  if (stat(path.c_str(), &st)) return std::string("cannot stat: ") + strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  v.fd = open(path.c_str(), O_RDONLY);
  if (v.fd < 0) return std::string("cannot open: ") + strerror(errno);
  v.length = st.st_size;
  if (v.length < MAP_LS_HEADERSIZE)
    return "file is " + std::to_string(v.length) + " bytes, shorter than its index (" +
           std::to_string(MAP_LS_HEADERSIZE) + ")";
  std::vector<char> head(MAP_LS_HEADERSIZE);
  if (pread(v.fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return "cannot read the index";
  v.index.resize(MAP_LS_INDEXCNT);
  v.freelist.resize(MAP_LS_FREECNT);
  map_ls_unpack_index(head.data(), v.index.data(), v.freelist.data());

  std::string base = path.substr(path.find_last_of('/') + 1);
  int lon, lat, used = 0;
  if (sscanf(base.c_str(), "mlon%dlat%d.mapdata%n", &lon, &lat, &used) == 2 && used == static_cast<int>(base.size()) &&
      lon >= 0 && lat >= 0 && lon < 360 && lat < 360) {
    v.named = true;
    v.lon_deg = lon;
    v.lat_deg = lat;
    std::string dir = path.find('/') == std::string::npos ? "./" : path.substr(0, path.find_last_of('/') + 1);
    if (dir.size() + base.size() < sizeof datapath - 1) {
      snprintf(datapath, sizeof datapath, "%s", dir.c_str());
      v.via_loader = true;
    }
  }
  return "";
}

bool entry_inside(const map_file_view& v, const map_lshmap& e) {
  return map_ls_entry_inside(e, static_cast<uint64_t>(v.length));
}

int slot_ilon(const map_file_view& v, int nr) { return map_ls_slot_cell(v.lon_deg, v.lat_deg, nr).ilon; }
int slot_ilat(const map_file_view& v, int nr) { return map_ls_slot_cell(v.lon_deg, v.lat_deg, nr).ilat; }

// The decoded block of slot nr, through the loader when the file is named as the
// store names it, else decoded from its bytes. Release with ml_free.
map_hash* view_block(const map_file_view& v, int nr) {
  if (v.via_loader) return map_load_hash(slot_ilon(v, nr), slot_ilat(v, nr));
  const map_lshmap& e = v.index[nr];
  std::vector<char> buf(e.size);
  if (pread(v.fd, buf.data(), e.size, static_cast<off_t>(e.pos)) != static_cast<ssize_t>(e.size)) return nullptr;
  map_hash* mh = map_ls_data2hash(buf.data(), static_cast<int>(e.size));
  if (mh) mh->pos = {slot_ilon(v, nr), slot_ilat(v, nr)};
  return mh;
}

bool finite(map_pos p) { return std::isfinite(p.lon) && std::isfinite(p.lat); }

// The grid cell of p; false for a position no cell holds (not finite, or so far off
// that it has no grid index).
bool cell_of(map_pos p, map_hashpos* c) {
  if (!finite(p) || std::fabs(p.lon) > 1e6f || std::fabs(p.lat) > 1e6f) return false;
  *c = map_pos2ipos(p);
  return true;
}

bool in_cell(map_pos p, map_hashpos c) {
  map_hashpos at;
  return cell_of(p, &at) && at.ilon == c.ilon && at.ilat == c.ilat;
}

struct checker {
  const std::string& file;
  int problems = 0;

  void operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    printf("%s: ", file.c_str());
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    problems++;
  }
};

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// The way (id, subid) in block mh, or null; without map_way_find's log line.
map_way* way_in(map_hash* mh, uint64_t id, uint16_t subid) {
  for (map_way* w = mh ? mh->ways : nullptr; w; w = w->next)
    if (w->id == id && w->subid == subid) return w;
  return nullptr;
}

// A node joins a way that lies in the block of the node's position, at that way's
// point d_pnr, which is the node's position: what routing follows. A block whose
// file is not in the map directory lies outside the checked map and is not judged.
void check_junction(checker& problem, int nr, map_hash* mh, const map_way* w, int k) {
  const map_waynode& n = w->n[k];
  map_hashpos c;
  if (!cell_of(n.d, &c)) return;  // reported as a position that is not finite
  map_hash* other = c.ilon == mh->pos.ilon && c.ilat == mh->pos.ilat ? mh : map_hash_geti(c.ilon, c.ilat, 1);
  if (!other) {
    char fn[256];
    map_ls_get_filename(fn, sizeof fn, c.ilon, c.ilat);
    if (!file_exist(fn)) return;
  }
  const map_way* j = way_in(other, n.d_id, n.d_subid);
  if (!j) {
    problem("slot %d: way %llu:%u node %d joins way %llu:%u, which is not in the block (%d,%d) of its position", nr,
            ull(w->id), w->subid, k, ull(n.d_id), n.d_subid, c.ilon, c.ilat);
  } else if (n.d_pnr < 0 || n.d_pnr >= j->p_cnt) {
    problem("slot %d: way %llu:%u node %d joins way %llu:%u at point %d of %d", nr, ull(w->id), w->subid, k,
            ull(n.d_id), n.d_subid, n.d_pnr, j->p_cnt);
  } else if (j->p[n.d_pnr].lon != n.d.lon || j->p[n.d_pnr].lat != n.d.lat) {
    problem("slot %d: way %llu:%u node %d joins way %llu:%u at point %d, which lies elsewhere", nr, ull(w->id),
            w->subid, k, ull(n.d_id), n.d_subid, n.d_pnr);
  }
}

// Problems of a point array: the first position that is not finite.
void check_points(checker& problem, int nr, const char* what, const map_pos* p, int n) {
  for (int i = 0; i < n; i++)
    if (!finite(p[i])) {
      problem("slot %d: %s point %d is not a finite position (%g, %g)", nr, what, i, static_cast<double>(p[i].lon),
              static_cast<double>(p[i].lat));
      return;
    }
}

// The position of a POI or place: finite and inside the block's cell.
void check_position(checker& problem, int nr, const char* kind, uint64_t id, map_pos p, map_hashpos cell) {
  if (!finite(p))
    problem("slot %d: %s %llu is not at a finite position (%g, %g)", nr, kind, ull(id), static_cast<double>(p.lon),
            static_cast<double>(p.lat));
  else if (!in_cell(p, cell))
    problem("slot %d: %s %llu lies outside the block's cell", nr, kind, ull(id));
}

void check_ways(checker& problem, int nr, map_hash* mh, bool junctions) {
  for (map_way* w = mh->ways; w; w = w->next) {
    char what[64];
    snprintf(what, sizeof what, "way %llu:%u", ull(w->id), w->subid);
    if (w->type >= MWAY_MAX) problem("slot %d: %s has type %u, outside the way types (0..%d)", nr, what, w->type, MWAY_MAX - 1);
    if (w->p_cnt == 0) problem("slot %d: %s has no points", nr, what);
    check_points(problem, nr, what, w->p, w->p_cnt);
    if (w->p_cnt > 0 && finite(w->p[0]) && !in_cell(w->p[0], mh->pos))
      problem("slot %d: %s starts outside the block's cell", nr, what);
    for (int k = 0; k < w->n_cnt; k++) {
      const map_waynode& n = w->n[k];
      if (n.pnr < 0 || n.pnr >= w->p_cnt) problem("slot %d: %s node %d refers to point %d of %d", nr, what, k, n.pnr, w->p_cnt);
      if (!finite(n.d))
        problem("slot %d: %s node %d is not at a finite position (%g, %g)", nr, what, k, static_cast<double>(n.d.lon),
                static_cast<double>(n.d.lat));
      else if (junctions)
        check_junction(problem, nr, mh, w, k);
    }
  }
}

// Records a viewer or router would trip over: type codes outside their tables,
// positions that are not finite, ways and areas without points, records outside
// the block's cell, and (for files named as the store names them) junctions that
// lead nowhere.
void check_records(checker& problem, int nr, map_hash* mh, bool junctions) {
  check_ways(problem, nr, mh, junctions);
  for (map_area* a = mh->areas; a; a = a->next) {
    char what[64];
    snprintf(what, sizeof what, "area %llu", ull(a->id));
    if (a->type >= MAREA_MAX) problem("slot %d: %s has type %u, outside the area types (0..%d)", nr, what, a->type, MAREA_MAX - 1);
    if (a->p_cnt == 0) problem("slot %d: %s has no points", nr, what);
    check_points(problem, nr, what, a->p, a->p_cnt);
    if (a->p_cnt > 0 && finite(a->p[0]) && !in_cell(a->p[0], mh->pos))
      problem("slot %d: %s starts outside the block's cell", nr, what);
  }
  for (map_place* p = mh->places; p; p = p->next) {
    if (p->type >= MAP_PLACE_MAX)
      problem("slot %d: place %llu has type %u, outside the place types (0..%d)", nr, ull(p->id), p->type, MAP_PLACE_MAX - 1);
    check_position(problem, nr, "place", p->id, {p->lon, p->lat}, mh->pos);
  }
  for (map_poi* p = mh->pois; p; p = p->next) {
    if (p->type >= MAP_POI_MAX)
      problem("slot %d: poi %llu has type %u, outside the poi types (0..%d)", nr, ull(p->id), p->type, MAP_POI_MAX - 1);
    check_position(problem, nr, "poi", p->id, {p->lon, p->lat}, mh->pos);
  }
}

// Checks one file; returns its number of problems and adds its blocks to *blocks.
int check_file(const std::string& path, int* blocks) {
  map_file_view v;
  checker problem{path};
  std::string err = view_open(v, path);
  if (!err.empty()) {
    problem("%s", err.c_str());
    return problem.problems;
  }
  if (!v.named) problem("name is not mlon<N>lat<M>.mapdata; blocks decoded without the loader");

  struct range {
    uint64_t pos, end;
    int what;  // slot, or -1 - free entry
  };
  std::vector<range> used;
  std::vector<int> live;
  for (int nr = 0; nr < MAP_LS_INDEXCNT; nr++) {
    const map_lshmap& e = v.index[nr];
    if (!e.pos) {
      if (e.size) problem("slot %d: empty index entry with size %u", nr, e.size);
      continue;
    }
    if (!entry_inside(v, e)) {
      problem("slot %d: index entry (pos %llu, size %u) lies outside the stored blocks (%d..%lld)", nr,
              static_cast<unsigned long long>(e.pos), e.size, MAP_LS_HEADERSIZE, v.length);
      continue;
    }
    used.push_back({e.pos, e.pos + e.size, nr});
    live.push_back(nr);
  }
  uint64_t count = v.freelist[0].pos, total = 0;
  if (count > MAP_LS_FREECNT - 1) {
    problem("free list: count %llu exceeds %d entries", static_cast<unsigned long long>(count), MAP_LS_FREECNT - 1);
    count = MAP_LS_FREECNT - 1;
  }
  for (uint64_t i = 1; i <= count; i++) {
    const map_lshmap& e = v.freelist[i];
    total += e.size;
    if (!entry_inside(v, e)) {
      problem("free list: entry %llu (pos %llu, size %u) lies outside the stored blocks",
              static_cast<unsigned long long>(i), static_cast<unsigned long long>(e.pos), e.size);
      continue;
    }
    used.push_back({e.pos, e.pos + e.size, -1 - static_cast<int>(i)});
  }
  if (total != v.freelist[0].size)
    problem("free list: byte total %u, entries sum to %llu", v.freelist[0].size, static_cast<unsigned long long>(total));
  std::sort(used.begin(), used.end(), [](const range& a, const range& b) { return a.pos < b.pos; });
  // Every stored byte belongs to a live block or to a superseded one on the free
  // list; anything else is space the index lost track of.
  uint64_t covered = MAP_LS_HEADERSIZE;
  auto gap = [&](uint64_t to) {
    if (to > covered)
      problem("bytes %llu..%llu (%llu) belong to no index or free-list entry", ull(covered), ull(to - 1),
              ull(to - covered));
  };
  for (const range& r : used) {
    gap(r.pos);
    covered = std::max(covered, r.end);
  }
  gap(static_cast<uint64_t>(v.length));
  for (size_t i = 1; i < used.size(); i++)
    if (used[i].pos < used[i - 1].end && used[i].end > used[i].pos && used[i - 1].end > used[i - 1].pos) {
      auto name = [](int w) {
        return w >= 0 ? "slot " + std::to_string(w) : "free entry " + std::to_string(-1 - w);
      };
      problem("%s and %s overlap at %llu", name(used[i - 1].what).c_str(), name(used[i].what).c_str(),
              static_cast<unsigned long long>(used[i].pos));
    }

  for (int nr : live) {
    map_hash* mh = view_block(v, nr);
    (*blocks)++;
    if (!mh) {
      problem("slot %d (%d,%d): block does not decode", nr, slot_ilon(v, nr), slot_ilat(v, nr));
      continue;
    }
    if (v.named) check_records(problem, nr, mh, v.via_loader);
    ml_free(mh);
  }
  map_clear();
  printf("%s: %zu blocks, %d problem%s\n", path.c_str(), live.size(), problem.problems,
         problem.problems == 1 ? "" : "s");
  return problem.problems;
}

// "ID LON LAT" as the place index writes it: a decimal id, then two decimals with
// six places behind the point.
bool index_numbers(const char* p, const char* end, double* lon, double* lat) {
  auto digits = [&](int min, int max) {
    int n = 0;
    while (p < end && *p >= '0' && *p <= '9' && n < max) p++, n++;
    return n >= min && !(p < end && *p >= '0' && *p <= '9');
  };
  auto decimal = [&](double* v) {
    const char* start = p;
    if (p < end && *p == '-') p++;
    if (!digits(1, 4) || p >= end || *p++ != '.' || !digits(6, 6)) return false;
    *v = strtod(std::string(start, p).c_str(), nullptr);
    return true;
  };
  if (p < end && *p == '-') p++;
  if (!digits(1, 20) || p >= end || *p++ != ' ' || !decimal(lon) || p >= end || *p++ != ' ' || !decimal(lat))
    return false;
  return p == end;
}

// Checks the record form of a place index: name NUL country NUL "ID LON LAT" and a
// line break, at most MAP_SEARCH_RECMAX bytes, names without line breaks (the
// search finds records by them), positions on the globe. Blank lines, which the
// sort skips, pass. Returns its number of problems.
int check_index(const std::string& path) {
  checker problem{path};
  std::string buf;
  {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
      problem("cannot open: %s", strerror(errno));
      return problem.problems;
    }
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) buf.append(chunk, n);
    bool bad = ferror(f);
    fclose(f);
    if (bad) {
      problem("cannot read: %s", strerror(errno));
      return problem.problems;
    }
  }
  const char* const begin = buf.data();
  const char* const end = begin + buf.size();
  long long records = 0;
  for (const char* p = begin; p < end;) {
    if (*p == '\n' || *p == '\r') {
      p++;
      continue;
    }
    const long long at = p - begin;
    const char* z1 = static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
    const char* z2 = z1 ? static_cast<const char*>(memchr(z1 + 1, 0, static_cast<size_t>(end - z1 - 1))) : nullptr;
    if (!z2) {
      problem("record at byte %lld: incomplete, no NUL behind its %s", at, z1 ? "country" : "name");
      break;
    }
    const char* eol = static_cast<const char*>(memchr(z2 + 1, '\n', static_cast<size_t>(end - z2 - 1)));
    if (!eol) {
      problem("record at byte %lld: no line break at its end", at);
      break;
    }
    records++;
    if (memchr(p, '\n', static_cast<size_t>(z2 - p)) || memchr(p, '\r', static_cast<size_t>(z2 - p)))
      problem("record at byte %lld: its name or country holds a line break", at);
    const char* nums_end = eol > z2 + 1 && eol[-1] == '\r' ? eol - 1 : eol;
    double lon = 0, lat = 0;
    if (!index_numbers(z2 + 1, nums_end, &lon, &lat))
      problem("record at byte %lld: its numbers are not \"ID LON LAT\" with six decimals", at);
    else if (lon < -180 || lon > 180 || lat < -90 || lat > 90)
      problem("record at byte %lld: position %.6f, %.6f lies off the globe", at, lon, lat);
    if (eol + 1 - p > MAP_SEARCH_RECMAX)
      problem("record at byte %lld: %lld bytes, more than %d", at, static_cast<long long>(eol + 1 - p), MAP_SEARCH_RECMAX);
    p = eol + 1;
  }
  printf("%s: %lld records, %d problem%s\n", path.c_str(), records, problem.problems, problem.problems == 1 ? "" : "s");
  return problem.problems;
}

// The .mapdata files of a directory, sorted by name.
std::vector<std::string> map_files_of(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (ends_with(n, ".mapdata")) out.push_back(dir + (ends_with(dir, "/") ? "" : "/") + n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The tool's own messages; the store's debug log goes to stderr, which is sent to
// /dev/null unless -v is given (the tool reports every problem itself).
FILE* terr = stderr;

// Length of the well-formed UTF-8 sequence at p (1..4), or 0 when it is not one;
// *take is then the length of its longest well-formed start (at least 1), which is
// replaced as a whole, as Unicode recommends.
int utf8_seq(const unsigned char* p, int* take) {
  const unsigned char c = p[0];
  int n;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  if (c >= 0xc2 && c <= 0xdf)
    n = 2;
  else if (c >= 0xe0 && c <= 0xef)
    n = 3, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
  else if (c >= 0xf0 && c <= 0xf4)
    n = 4, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
  else
    return *take = 1, 0;
  for (int i = 1; i < n; i++) {
    unsigned char b = p[i];  // a terminator ends the text inside the sequence
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xbf)) return *take = i, 0;
  }
  return n;
}

// A JSON string of stored bytes: quotes, backslashes and control characters
// escaped, each invalid UTF-8 sequence replaced by U+FFFD, so any stored bytes give
// valid JSON.
void json_str(const char* s) {
  putchar('"');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p;) {
    if (*p == '"' || *p == '\\') {
      printf("\\%c", *p++);
    } else if (*p < 0x20) {
      printf("\\u%04x", *p++);
    } else if (*p < 0x80) {
      putchar(*p++);
    } else {
      int take, n = utf8_seq(p, &take);
      if (n) {
        fwrite(p, 1, static_cast<size_t>(n), stdout);
        p += n;
      } else {
        fputs("\xef\xbf\xbd", stdout);
        p += take;
      }
    }
  }
  putchar('"');
}

void json_num(float f) {
  if (std::isfinite(f))
    printf("%.9g", static_cast<double>(f));
  else
    printf("null");
}

void json_points(const map_pos* p, int n) {
  putchar('[');
  for (int i = 0; i < n; i++) {
    if (i) putchar(',');
    putchar('[');
    json_num(p[i].lon);
    putchar(',');
    json_num(p[i].lat);
    putchar(']');
  }
  putchar(']');
}

void dump_json(int nr, map_hash* mh) {
  printf("{\"slot\":%d,\"ilon\":%d,\"ilat\":%d,\"ways\":[", nr, mh->pos.ilon, mh->pos.ilat);
  for (map_way* w = mh->ways; w; w = w->next) {
    if (w != mh->ways) putchar(',');
    printf("{\"id\":%llu,\"subid\":%u,\"type\":%u,\"flags\":%u,\"name\":", static_cast<unsigned long long>(w->id),
           w->subid, w->type, w->flags);
    json_str(w->name);
    printf(",\"ref\":");
    json_str(w->ref);
    printf(",\"points\":");
    json_points(w->p, w->p_cnt);
    printf(",\"nodes\":[");
    for (int k = 0; k < w->n_cnt; k++) {
      const map_waynode& n = w->n[k];
      printf("%s[%d,", k ? "," : "", n.pnr);
      json_num(n.d.lon);
      putchar(',');
      json_num(n.d.lat);
      printf(",%llu,%u,%d]", static_cast<unsigned long long>(n.d_id), n.d_subid, n.d_pnr);
    }
    printf("]}");
  }
  printf("],\"areas\":[");
  for (map_area* a = mh->areas; a; a = a->next) {
    if (a != mh->areas) putchar(',');
    printf("{\"id\":%llu,\"type\":%u,\"flags\":%u,\"points\":", static_cast<unsigned long long>(a->id), a->type,
           a->flags);
    json_points(a->p, a->p_cnt);
    putchar('}');
  }
  printf("],\"places\":[");
  for (map_place* p = mh->places; p; p = p->next) {
    if (p != mh->places) putchar(',');
    printf("{\"lon\":");
    json_num(p->lon);
    printf(",\"lat\":");
    json_num(p->lat);
    printf(",\"id\":%llu,\"type\":%u,\"population\":%u,\"country\":", static_cast<unsigned long long>(p->id), p->type,
           p->population);
    json_str(p->country);
    printf(",\"state\":");
    json_str(p->state);
    printf(",\"district\":");
    json_str(p->district);
    printf(",\"name\":");
    json_str(p->name);
    printf(",\"postalcode\":");
    json_str(p->postalcode);
    putchar('}');
  }
  printf("],\"pois\":[");
  for (map_poi* p = mh->pois; p; p = p->next) {
    if (p != mh->pois) putchar(',');
    printf("{\"lon\":");
    json_num(p->lon);
    printf(",\"lat\":");
    json_num(p->lat);
    printf(",\"id\":%llu,\"type\":%u,\"name\":", static_cast<unsigned long long>(p->id), p->type);
    json_str(p->name);
    printf(",\"additional\":");
    json_str(p->additional);
    putchar('}');
  }
  printf("]}\n");
}

void dump_text(int nr, const map_lshmap& e, map_hash* mh) {
  printf("slot %d (%d,%d) at %llu, %u bytes: %d ways, %d areas, %d places, %d pois\n", nr, mh->pos.ilon, mh->pos.ilat,
         static_cast<unsigned long long>(e.pos), e.size, mh->wayscnt, mh->areascnt, mh->placescnt, mh->poiscnt);
  for (map_way* w = mh->ways; w; w = w->next)
    printf("  way %llu:%u type %u flags 0x%02x '%s' ref '%s': %d points, %d nodes\n",
           static_cast<unsigned long long>(w->id), w->subid, w->type, w->flags, w->name, w->ref, w->p_cnt, w->n_cnt);
  for (map_area* a = mh->areas; a; a = a->next)
    printf("  area %llu type %u flags 0x%02x: %d points\n", static_cast<unsigned long long>(a->id), a->type, a->flags,
           a->p_cnt);
  for (map_place* p = mh->places; p; p = p->next)
    printf("  place %llu type %u at %.9g,%.9g population %u: '%s' '%s' '%s' '%s' '%s'\n",
           static_cast<unsigned long long>(p->id), p->type, static_cast<double>(p->lon), static_cast<double>(p->lat),
           p->population, p->country, p->state, p->district, p->name, p->postalcode);
  for (map_poi* p = mh->pois; p; p = p->next)
    printf("  poi %llu type %u at %.9g,%.9g: '%s' '%s'\n", static_cast<unsigned long long>(p->id), p->type,
           static_cast<double>(p->lon), static_cast<double>(p->lat), p->name, p->additional);
}

}  // namespace

int mapcmd_check(int argc, char** argv) {
  argc = tool_take_verbose(argc, argv, &terr);
  if (tool_unknown_options("check", argc, argv, terr) || argc < 2) {
    fprintf(terr, "usage: varnel-map check [-v] FILE|DIR...\n");
    return 2;
  }
  map_init();
  int files = 0, blocks = 0, problems = 0;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    std::vector<std::string> todo;
    if (dir_exist(arg.c_str())) {
      todo = map_files_of(arg);
      if (todo.empty()) {
        printf("%s: no .mapdata files\n", arg.c_str());
        problems++;
      }
      std::string index = arg + (ends_with(arg, "/") ? "" : "/") + "search.mapidx";
      if (file_exist(index.c_str())) problems += check_index(index);
    } else if (ends_with(arg, ".mapidx")) {
      problems += check_index(arg);
    } else {
      todo.push_back(arg);
    }
    for (const std::string& f : todo) {
      problems += check_file(f, &blocks);
      files++;
    }
  }
  map_clear();
  printf("checked %d file%s, %d blocks: %d problem%s\n", files, files == 1 ? "" : "s", blocks, problems,
         problems == 1 ? "" : "s");
  return problems ? 1 : 0;
}

int mapcmd_dump(int argc, char** argv) {
  argc = tool_take_verbose(argc, argv, &terr);
  bool json = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--json"))
      json = true;
    else if (tool_unknown_option("dump", argv[i], terr))
      path = "";  // the usage below says what is known
    else if (!path)
      path = argv[i];
    else
      path = "";
  }
  if (!path || !*path) {
    fprintf(terr, "usage: varnel-map dump [-v] FILE [--json]\n");
    return 2;
  }
  map_init();
  map_file_view v;
  std::string err = view_open(v, path);
  if (!err.empty()) {
    fprintf(terr, "varnel-map dump: %s: %s\n", path, err.c_str());
    return 1;
  }
  int bad = 0;
  for (int nr = 0; nr < MAP_LS_INDEXCNT; nr++) {
    const map_lshmap& e = v.index[nr];
    if (!e.pos) continue;
    map_hash* mh = entry_inside(v, e) ? view_block(v, nr) : nullptr;
    if (!mh) {
      fprintf(terr, "varnel-map dump: %s: slot %d: damaged block left out\n", path, nr);
      bad++;
      continue;
    }
    if (json)
      dump_json(nr, mh);
    else
      dump_text(nr, e, mh);
    ml_free(mh);
  }
  map_clear();
  return bad ? 1 : 0;
}

int mapcmd_defrag(int argc, char** argv) {
  argc = tool_take_verbose(argc, argv, &terr);
  if (tool_unknown_options("defrag", argc, argv, terr) || argc != 2) {
    fprintf(terr, "usage: varnel-map defrag [-v] DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  if (!ends_with(dir, "/")) dir += "/";
  if (!dir_exist(dir.c_str())) {
    fprintf(terr, "varnel-map defrag: %s is not a directory\n", argv[1]);
    return 1;
  }
  if (dir.size() + 32 >= sizeof datapath) {
    fprintf(terr, "varnel-map defrag: directory name too long (at most %zu characters)\n", sizeof datapath - 33);
    return 1;
  }
  std::vector<std::string> files = map_files_of(dir);
  snprintf(datapath, sizeof datapath, "%s", dir.c_str());
  map_init();
  int done = 0;
  for (const std::string& f : files) {
    struct stat st;
    if (stat(f.c_str(), &st) || !S_ISREG(st.st_mode)) {
      fprintf(terr, "varnel-map defrag: %s: skipped (not a regular file)\n", f.c_str());
      continue;
    }
    long long before = st.st_size;
    int r = map_defragfile(f.c_str());
    if (r == 1) {
      fprintf(terr, "varnel-map defrag: %s: skipped (%s)\n", f.c_str(), map_ls_lasterr);
    } else if (r < 0) {
      fprintf(terr, "varnel-map defrag: %s: failed, left as it was (%s)\n", f.c_str(), map_ls_lasterr);
    } else {
      done++;
      printf("%s: %lld -> %lld bytes\n", f.c_str(), before, stat(f.c_str(), &st) ? -1LL : static_cast<long long>(st.st_size));
    }
  }
  map_clear();
  printf("defragmented %d of %zu file%s\n", done, files.size(), files.size() == 1 ? "" : "s");
  return done == static_cast<int>(files.size()) ? 0 : 1;
}
