// index: the place index of a map directory.
//   varnel-map index sort DIR                  sorts DIR/search.mapidx as the device does
//   varnel-map index search DIR TEXT [--max N] [--near LON LAT]
//     one JSON object per result, in the order the search window lists them:
//     {"name":"...","country":"...","id":N,"lon":X,"lat":Y,"town":"...","kind":"..."[,"distance_km":D]}
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "map/search_find.h"
#include "map/search_index.h"
#include "tools/varnel-map/commands.h"
#include "tools/varnel-map/tool_log.h"

namespace {

int usage(FILE* msg) {
  fprintf(msg,
          "usage: varnel-map index sort DIR [-v]\n"
          "       varnel-map index search DIR TEXT [--max N] [--near LON LAT] [-v]\n"
          "  sort: sorts DIR/search.mapidx in name order (letter case and accents ignored)\n"
          "  search: the records whose name or a word of it begins with TEXT, at most N (default 32),\n"
          "          nearest to LON LAT first, as JSON lines\n");
  // Returning the status lets callers write return usage(msg) for a bad command line.
  return 2;
}

// A JSON string; bytes that are no valid UTF-8 become U+FFFD.
void json_str(const char* s) {
  putchar('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned c = *p;
    // The lead byte fixes the length n. Continuation bytes, the overlong leads 0xc0 and 0xc1, and
    // 0xf5 and above get 0, which means invalid.
    int n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 && c >= 0xc2 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 && c <= 0xf4 ? 4 : 0;
    // Setting n to 0 also ends the loop, and the terminating zero is no continuation byte, so a
    // sequence cut short by the end of the string is never read past it.
    for (int i = 1; i < n; i++)
      if ((p[i] & 0xc0) != 0x80) n = 0;
    if (n == 3 && ((c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] >= 0xa0))) n = 0;  // overlong, surrogate
    if (n == 4 && ((c == 0xf0 && p[1] < 0x90) || (c == 0xf4 && p[1] >= 0x90))) n = 0;
    if (n == 0) {
      // Only one byte is skipped per replacement. The bytes e2 82 followed by a quote give two
      // U+FFFD: e2 fails for want of a third byte, then 82 fails as a lead byte. The quote is then
      // escaped normally.
      fputs("\\ufffd", stdout);
      p++;
    } else if (c == '"' || c == '\\') {
      printf("\\%c", c);
      p++;
    } else if (c < 0x20 || c == 0x7f) {
      printf("\\u%04x", c);
      p++;
    } else {
      fwrite(p, 1, static_cast<size_t>(n), stdout);
      p += n;
    }
  }
  putchar('"');
}

// Points the global datapath at dir and makes sure the index is a regular file there. It must run
// before the sort or search call, and datapath must be set before map_search_get_filename builds
// the name. The 2 in the length test stands for the added slash and the terminator.
bool set_dir(const char* dir, FILE* msg) {
  if (strlen(dir) + 2 >= sizeof datapath) {
    fprintf(msg, "varnel-map index: directory name too long\n");
    return false;
  }
  snprintf(datapath, sizeof datapath, "%s/", dir);
  char fn[128];
  map_search_get_filename(fn, sizeof fn);
  struct stat st;
  if (stat(fn, &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(msg, "varnel-map index: %s: no place index there\n", fn);
    return false;
  }
  return true;
}

int index_sort(int argc, char** argv, FILE* msg) {
  // argv[0] is the word sort here, since mapcmd_index passes the arguments shifted by one, so DIR
  // is argv[1].
  if (argc != 2) return usage(msg);
  if (!set_dir(argv[1], msg)) return 1;
  if (map_search_sort() != 0) {
    fprintf(msg, "varnel-map index sort: %s\n", map_search_error);
    return 1;
  }
  map_search_init();
  return 0;
}

void print_hit(const map_search_hit& h, bool near) {
  const map_search_data& d = h.d;
  fputs("{\"name\":", stdout);
  json_str(d.name);
  fputs(",\"country\":", stdout);
  json_str(d.country);
  printf(",\"id\":%llu,\"lon\":%.6f,\"lat\":%.6f,\"town\":", static_cast<unsigned long long>(d.id),
         static_cast<double>(d.lon), static_cast<double>(d.lat));
  json_str(map_search_town(h));
  printf(",\"kind\":\"%s\"", map_search_kind_name(h.kind));
  // The distance is left out without --near, and also when it is not finite, because JSON has no
  // notation for infinity or NaN.
  if (near && std::isfinite(h.dist_km)) printf(",\"distance_km\":%.3f", static_cast<double>(h.dist_km));
  puts("}");
}

// Accepts a complete, finite number from -lim to lim and leaves *v untouched otherwise. For a
// latitude with lim 90, "90" passes, while "90.5", "12x" and an empty string fail.
bool take_coord(const char* s, float lim, float* v) {
  char* end = nullptr;
  double d = strtod(s, &end);
  if (!*s || *end || !std::isfinite(d) || std::fabs(d) > lim) return false;
  *v = static_cast<float>(d);
  return true;
}

int index_search(int argc, char** argv, FILE* msg) {
  int max = 32;
  map_pos near{};
  // A separate flag is needed because 0,0, the initial value of near, is itself a valid position.
  bool has_near = false;
  std::vector<const char*> pos;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--max") && i + 1 < argc) {
      char* end = nullptr;
      long v = strtol(argv[++i], &end, 10);
      if (!*argv[i] || *end || v < 1 || v > 100000) {
        fprintf(msg, "varnel-map index search: --max needs a count from 1 to 100000\n");
        return 2;
      }
      max = static_cast<int>(v);
    } else if (!strcmp(argv[i], "--near") && i + 2 < argc) {
      if (!take_coord(argv[i + 1], 180, &near.lon) || !take_coord(argv[i + 2], 90, &near.lat)) {
        fprintf(msg, "varnel-map index search: --near needs a longitude and a latitude in degrees\n");
        return 2;
      }
      has_near = true;
      i += 2;
    } else {
      // Whatever is not a complete known option counts as positional, even with a leading dash, so
      // TEXT may begin with one. Options may stand before, between or after DIR and TEXT.
      pos.push_back(argv[i]);
    }
  }
  if (pos.size() != 2) return usage(msg);
  if (!set_dir(pos[0], msg)) return 1;
  // The buffer is allocated at its full size up front, so the limit on --max also bounds this
  // memory.
  std::vector<map_search_hit> hits(static_cast<size_t>(max));
  int n = map_search_find(pos[1], has_near ? &near : nullptr, hits.data(), max);
  for (int i = 0; i < n; i++) print_hit(hits[static_cast<size_t>(i)], has_near);
  map_search_init();
  // Output may still sit in the stdio buffer, so a full disk can show only at this flush. ferror
  // adds failures from earlier writes.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(msg, "varnel-map index search: cannot write the results\n");
    return 1;
  }
  return 0;
}

}  // namespace

int mapcmd_index(int argc, char** argv) {
  FILE* msg;
  argc = tool_take_verbose(argc, argv, &msg);
  if (argc >= 2 && !strcmp(argv[1], "sort")) return index_sort(argc - 1, argv + 1, msg);
  if (argc >= 2 && !strcmp(argv[1], "search")) return index_search(argc - 1, argv + 1, msg);
  return usage(msg);
}
