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
#include "tools/varnel-map/commands.h"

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

bool in_cell(map_pos p, map_hashpos c) {
  return map_geo2igeo(p.lon) == c.ilon && map_geo2igeo(p.lat) == c.ilat;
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

void check_records(checker& problem, int nr, map_hash* mh) {
  for (map_way* w = mh->ways; w; w = w->next) {
    if (w->p_cnt > 0 && !in_cell(w->p[0], mh->pos))
      problem("slot %d: way %llu:%u starts outside the block's cell", nr, static_cast<unsigned long long>(w->id),
              w->subid);
    for (int k = 0; k < w->n_cnt; k++)
      if (w->n[k].pnr < 0 || w->n[k].pnr >= w->p_cnt)
        problem("slot %d: way %llu:%u node %d refers to point %d of %d", nr, static_cast<unsigned long long>(w->id),
                w->subid, k, w->n[k].pnr, w->p_cnt);
  }
  for (map_area* a = mh->areas; a; a = a->next)
    if (a->p_cnt > 0 && !in_cell(a->p[0], mh->pos))
      problem("slot %d: area %llu starts outside the block's cell", nr, static_cast<unsigned long long>(a->id));
  for (map_place* p = mh->places; p; p = p->next)
    if (!in_cell({p->lon, p->lat}, mh->pos))
      problem("slot %d: place %llu lies outside the block's cell", nr, static_cast<unsigned long long>(p->id));
  for (map_poi* p = mh->pois; p; p = p->next)
    if (!in_cell({p->lon, p->lat}, mh->pos))
      problem("slot %d: poi %llu lies outside the block's cell", nr, static_cast<unsigned long long>(p->id));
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
    if (v.named) check_records(problem, nr, mh);
    ml_free(mh);
  }
  map_clear();
  printf("%s: %zu blocks, %d problem%s\n", path.c_str(), live.size(), problem.problems,
         problem.problems == 1 ? "" : "s");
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

// Removes -v / --verbose from argv; without it the store's log is silenced.
int take_verbose(int argc, char** argv) {
  bool verbose = false;
  int n = 0;
  for (int i = 0; i < argc; i++) {
    if (i > 0 && (!strcmp(argv[i], "-v") || !strcmp(argv[i], "--verbose")))
      verbose = true;
    else
      argv[n++] = argv[i];
  }
  if (!verbose) {
    int keep = dup(2);
    FILE* f = keep >= 0 ? fdopen(keep, "w") : nullptr;
    int null = open("/dev/null", O_WRONLY);
    if (f && null >= 0) {
      terr = f;
      setvbuf(terr, nullptr, _IONBF, 0);
      dup2(null, 2);
    }
    if (null >= 0) close(null);
  }
  return n;
}

// JSON output.
void json_str(const char* s) {
  putchar('"');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p; p++) {
    if (*p == '"' || *p == '\\')
      printf("\\%c", *p);
    else if (*p < 0x20)
      printf("\\u%04x", *p);
    else
      putchar(*p);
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
  argc = take_verbose(argc, argv);
  if (argc < 2) {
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
  argc = take_verbose(argc, argv);
  bool json = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--json"))
      json = true;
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
  argc = take_verbose(argc, argv);
  if (argc != 2) {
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
  std::vector<long long> before;
  struct stat st;
  for (const std::string& f : files) before.push_back(stat(f.c_str(), &st) ? -1 : st.st_size);
  snprintf(datapath, sizeof datapath, "%s", dir.c_str());
  map_init();
  map_defrag();
  map_clear();
  int failed = 0;
  for (size_t i = 0; i < files.size(); i++) {
    if (stat(files[i].c_str(), &st)) {
      printf("%s: missing after defrag\n", files[i].c_str());
      failed++;
      continue;
    }
    printf("%s: %lld -> %lld bytes\n", files[i].c_str(), before[i], static_cast<long long>(st.st_size));
  }
  printf("defragmented %zu file%s\n", files.size(), files.size() == 1 ? "" : "s");
  return failed ? 1 : 0;
}
