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
#include "map/map_check.h"
#include "map/map_file.h"
#include "map/search_index.h"
#include "tools/varnel-map/commands.h"
#include "tools/varnel-map/tool_log.h"

namespace {

// One .mapdata file opened for inspection.
struct map_file_view {
  std::string path;
  // Owned by the view and closed by its destructor, so a copied view would close the same
  // descriptor twice; pass views by reference.
  int fd = -1;
  long long length = 0;
  std::vector<map_lshmap> index, freelist;
  bool named = false;        // name is mlon<N>lat<M>.mapdata
  // Taken from the file name and meaningful only when named is true; otherwise both stay 0.
  int lon_deg = 0, lat_deg = 0;
  bool via_loader = false;   // blocks can be read through map_load_hash

  ~map_file_view() {
    if (fd >= 0) close(fd);
  }
};

bool ends_with(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  // The size test comes first because s.size() - n is unsigned and would wrap for a string shorter
  // than the tail.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Opens and reads the index and free list; an error text when that fails.
std::string view_open(map_file_view& v, const std::string& path) {
  // Besides filling the view, this may redirect the global datapath to the file's directory. The
  // loader then works on the file opened last, so finish with one view before opening the next. An
  // empty return value means success.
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

  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // base name.
  std::string base = path.substr(path.find_last_of('/') + 1);
  int lon, lat, used = 0;
  // %n stores how many characters were consumed, but only if the literal .mapdata matched. For
  // mlon12lat34.mapdata it is 19, the full length. With one more letter at the end it is still 19
  // against a size of 20, and for mlon12lat34.map it stays 0, so both are refused although sscanf
  // returns 2.
  if (sscanf(base.c_str(), "mlon%dlat%d.mapdata%n", &lon, &lat, &used) == 2 && used == static_cast<int>(base.size()) &&
      lon >= 0 && lat >= 0 && lon < 360 && lat < 360) {
    v.named = true;
    v.lon_deg = lon;
    v.lat_deg = lat;
    std::string dir = path.find('/') == std::string::npos ? "./" : path.substr(0, path.find_last_of('/') + 1);
    // A directory too long for datapath does not fail the open: named stays true, via_loader stays
    // false, and view_block decodes from the file's own bytes.
    if (dir.size() + base.size() < sizeof datapath - 1) {
      snprintf(datapath, sizeof datapath, "%s", dir.c_str());
      v.via_loader = true;
    }
  }
  return "";
}

// For a file without a proper name both degrees are 0, so the cell computed here is only nominal.
int slot_ilon(const map_file_view& v, int nr) { return map_ls_slot_cell(v.lon_deg, v.lat_deg, nr).ilon; }
int slot_ilat(const map_file_view& v, int nr) { return map_ls_slot_cell(v.lon_deg, v.lat_deg, nr).ilat; }

// The decoded block of slot nr, through the loader when the file is named as the
// store names it, else decoded from its bytes. Release with ml_free.
map_hash* view_block(const map_file_view& v, int nr) {
  // The loader is given just the cell and relies on the datapath set by view_open; v.fd is not
  // used on this path.
  if (v.via_loader) return map_load_hash(slot_ilon(v, nr), slot_ilat(v, nr));
  const map_lshmap& e = v.index[nr];
  // The buffer is sized from the index entry as stored, so the entry must have been checked
  // against the file length before the call. mapcmd_dump does this with map_ls_entry_inside, and
  // check_file goes through the list filled by map_check_container.
  std::vector<char> buf(e.size);
  if (pread(v.fd, buf.data(), e.size, static_cast<off_t>(e.pos)) != static_cast<ssize_t>(e.size)) return nullptr;
  map_hash* mh = map_ls_data2hash(buf.data(), static_cast<int>(e.size));
  // The raw block is decoded without its position, so it is filled in from the slot number to give
  // both paths a usable pos.
  if (mh) mh->pos = {slot_ilon(v, nr), slot_ilat(v, nr)};
  return mh;
}

// Prints every problem as "FILE: text".
map_check problem_printer(const std::string& path) {
  map_check c;
  // path is captured by value, so the returned checker does not depend on the caller's string
  // staying alive.
  c.sink = [path](const char* text) { printf("%s: %s\n", path.c_str(), text); };
  return c;
}

// Checks one file; returns its number of problems and adds its blocks to *blocks.
int check_file(const std::string& path, int* blocks) {
  map_file_view v;
  map_check problem = problem_printer(path);
  std::string err = view_open(v, path);
  if (!err.empty()) {
    // The text goes through "%s" because the first argument is a format, and a percent sign in the
    // message must not be read as one.
    problem("%s", err.c_str());
    return problem.problems;
  }
  // A wrong name is itself a problem, but the container is still checked and every live block
  // still decoded. Only the record checks are dropped.
  if (!v.named) problem("name is not mlon<N>lat<M>.mapdata; blocks decoded without the loader");
  std::vector<int> live;
  map_check_container(problem, v.index.data(), v.freelist.data(), static_cast<uint64_t>(v.length), &live);
  for (int nr : live) {
    map_hash* mh = view_block(v, nr);
    (*blocks)++;
    // The block was already counted, so the totals include blocks that do not decode.
    if (!mh) {
      problem("slot %d (%d,%d): block does not decode", nr, slot_ilon(v, nr), slot_ilat(v, nr));
      continue;
    }
    // Records are checked only when the name gives the cell, since the block's position is
    // otherwise nominal. via_loader is passed on because a named file may still have been decoded
    // from raw bytes.
    if (v.named) map_check_records(problem, nr, mh, v.via_loader);
    ml_free(mh);
  }
  map_clear();
  printf("%s: %zu blocks, %d problem%s\n", path.c_str(), live.size(), problem.problems,
         problem.problems == 1 ? "" : "s");
  return problem.problems;
}

// Checks the record form of a place index (map_check_index). Returns its number of
// problems.
int check_index(const std::string& path) {
  map_check problem = problem_printer(path);
  // The whole file is held in memory, and its size is handed on with the pointer because the data
  // may contain zero bytes.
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
    // The error flag is read before fclose, after which f may no longer be used.
    bool bad = ferror(f);
    fclose(f);
    if (bad) {
      problem("cannot read: %s", strerror(errno));
      return problem.problems;
    }
  }
  long long records = map_check_index(problem, buf.data(), buf.size());
  printf("%s: %lld records, %d problem%s\n", path.c_str(), records, problem.problems, problem.problems == 1 ? "" : "s");
  return problem.problems;
}

// The .mapdata files of a directory, sorted by name.
std::vector<std::string> map_files_of(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives an empty list, the same as one without map files.
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (ends_with(n, ".mapdata")) out.push_back(dir + (ends_with(dir, "/") ? "" : "/") + n);
  }
  closedir(d);
  // readdir returns names in no defined order; sorting keeps reports comparable from run to run.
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
  // Only the second byte ever has a narrower range than 80..bf. The limits set below for e0 and f0
  // exclude overlong forms, the one for ed surrogates, and the one for f4 values above U+10FFFF.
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
    // *take becomes the number of bytes that were still good. For e2 82 followed by a quote, the
    // quote fails at i = 2, so two bytes become one replacement. For ed a0 80, a0 exceeds 9f at i
    // = 1, so only ed is taken and the other two bytes are then replaced one by one.
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xbf)) return *take = i, 0;
  }
  // *take is not set on this path; callers advance by the returned length instead.
  return n;
}

// A JSON string of stored bytes: quotes, backslashes and control characters
// escaped, each invalid UTF-8 sequence replaced by U+FFFD, so any stored bytes give
// valid JSON.
void json_str(const char* s) {
  putchar('"');
  // A null pointer is written as an empty string, so the field stays a string in the output.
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
  // Nine significant digits are enough to read back exactly the same float. NaN and infinity have
  // no JSON form and become null.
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

// Writes one block as one JSON object on a line of its own, so a dump is a series of lines rather
// than a single array. Commas are placed by comparing each element with its list head, so an empty
// list gives [].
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
      // A node is a plain array whose order is its format: pnr, lon, lat, d_id, d_subid, d_pnr.
      // Readers go by position, so a new value belongs at the end.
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

// The first line takes position and size from the index entry and the totals from the block's own
// counters, while the lines below walk the lists.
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
  // The option test stands first so that an unknown option is reported even when no file was
  // given. argc is already the count after tool_take_verbose.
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
      // A directory without map files counts as a problem, so a mistyped directory does not pass
      // as checked. Its search.mapidx is optional and still checked if present.
      if (todo.empty()) {
        printf("%s: no .mapdata files\n", arg.c_str());
        problems++;
      }
      std::string index = arg + (ends_with(arg, "/") ? "" : "/") + "search.mapidx";
      if (file_exist(index.c_str())) problems += check_index(index);
    } else if (ends_with(arg, ".mapidx")) {
      problems += check_index(arg);
    } else {
      // Any other argument is treated as a map file, whatever its name; check_file reports a
      // missing file or an odd name.
      todo.push_back(arg);
    }
    for (const std::string& f : todo) {
      // Only map files enter the file count. A place index adds its problems to the total but not
      // to files.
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
  // Three states: null for no file yet, an empty string for a faulty command line, else the file.
  // The empty string is not null, so a later argument cannot replace it, and a second file name
  // leads to the usage text as well.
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
    // Position 0 marks an unused slot; the index itself starts at offset 0, so no block can lie
    // there.
    if (!e.pos) continue;
    // The bounds test comes before view_block, which allocates and reads by the entry's own size.
    // A bad entry and a block that does not decode both end as null and are handled alike: the
    // rest is still dumped, and the exit status becomes 1.
    map_hash* mh = map_ls_entry_inside(e, static_cast<uint64_t>(v.length)) ? view_block(v, nr) : nullptr;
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
  // The slash is added before the length test, so it counts towards the limit, and datapath
  // receives the directory in the form that ends in a slash.
  if (!ends_with(dir, "/")) dir += "/";
  if (!dir_exist(dir.c_str())) {
    fprintf(terr, "varnel-map defrag: %s is not a directory\n", argv[1]);
    return 1;
  }
  // The test keeps 32 bytes free behind the directory for a file name. The longest accepted length
  // is therefore sizeof datapath - 33, the number the message prints.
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
    // Saved now because st is overwritten by the second stat after the defragmentation.
    long long before = st.st_size;
    int r = map_defragfile(f.c_str());
    // A result of 1 means the file was skipped and a negative one that it failed; neither stops
    // the loop, and the remaining files are still processed.
    if (r == 1) {
      fprintf(terr, "varnel-map defrag: %s: skipped (%s)\n", f.c_str(), map_ls_lasterr);
    } else if (r < 0) {
      fprintf(terr, "varnel-map defrag: %s: failed, left as it was (%s)\n", f.c_str(), map_ls_lasterr);
    } else {
      done++;
      // The new size comes from a fresh stat inside the argument; -1 is printed if that fails, and
      // the file still counts as done.
      printf("%s: %lld -> %lld bytes\n", f.c_str(), before, stat(f.c_str(), &st) ? -1LL : static_cast<long long>(st.st_size));
    }
  }
  map_clear();
  printf("defragmented %d of %zu file%s\n", done, files.size(), files.size() == 1 ? "" : "s");
  // Skipped files count against success just like failed ones. A directory without map files
  // compares 0 with 0 and exits 0, unlike check, which reports it as a problem.
  return done == static_cast<int>(files.size()) ? 0 : 1;
}
