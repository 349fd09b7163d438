// fetch: the downloads of "MAP Refresh" and "IDX Refresh" from a map server into a
// directory, for map maintainers and scripts.
//   varnel-map fetch HOST[:PORT] LON LAT [--to LON LAT] [--margin KM] -o DIR
//   varnel-map fetch HOST[:PORT] --index -o DIR
// Exit 0 when every file arrived whole, 1 otherwise (one line per failed file, and
// the count of them when several cells were asked for).
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "map/download.h"
#include "map/map_file.h"
#include "map/search_index.h"
#include "tools/varnel-map/commands.h"
#include "tools/varnel-map/tool_log.h"

namespace {

// Turns the command line into either the place index or a list of grid cells, then downloads each
// file in turn through map_webload. All arguments are parsed and checked before the directory is
// made, so a usage error, status 2, leaves the disk untouched. The store and the downloader take
// their settings from the globals datapath, map_host and map_port, which therefore have to be
// filled before a local name is built or a download starts. Failures after parsing end in status
// 1.
constexpr float FETCH_MAXMARGIN = 1000.0f;  // km; a typo must not fetch the world

int usage(FILE* msg) {
  fprintf(msg,
          "usage: varnel-map fetch HOST[:PORT] LON LAT [--to LON LAT] [--margin KM] -o DIR [-v]\n"
          "       varnel-map fetch HOST[:PORT] --index -o DIR [-v]\n"
          "  downloads HOST/varnel/map/mlon*lat*.mapdata of the cell of LON LAT, or of every cell\n"
          "  of the rectangle to --to widened by --margin km (default 0), or search.mapidx (then\n"
          "  sorted) into DIR; -v shows the download log\n");
  return 2;
}

// Accepts s only when the whole string is one finite number in lo..hi, so "8x" fails on *end and
// "" on end == s. The range is tested in double, before narrowing to float, and *out keeps its old
// value on failure.
bool number(const char* s, float lo, float hi, float* out) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  double v = strtod(s, &end);
  if (end == s || *end || errno || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = static_cast<float>(v);
  return true;
}

// HOST, HOST:PORT, [V6], [V6]:PORT or a bare IPv6 address; false when malformed.
bool host_port(const char* arg, std::string* host, std::string* port) {
  std::string a = arg;
  *port = "80";
  // For "[::1]:8080" close is 4, which gives host "::1" and port "8080"; anything but a colon
  // behind the bracket is malformed.
  if (!a.empty() && a[0] == '[') {
    size_t close = a.find(']');
    if (close == std::string::npos) return false;
    *host = a.substr(1, close - 1);
    if (close + 1 < a.size()) {
      if (a[close + 1] != ':') return false;
      *port = a.substr(close + 2);
    }
  } else if (a.find(':') != a.rfind(':')) {
    *host = a;  // IPv6 without a port
  } else if (a.find(':') != std::string::npos) {
    *host = a.substr(0, a.find(':'));
    *port = a.substr(a.find(':') + 1);
  } else {
    *host = a;
  }
  char* end = nullptr;
  long p = strtol(port->c_str(), &end, 10);
  // The host must fit map_host with its terminator, or the later snprintf would cut it to another
  // name. "HOST:" fails on the empty port and "80x" on *end.
  return !host->empty() && host->size() < sizeof map_host && !port->empty() && !*end && p >= 1 && p <= 65535;
}

// The directories make_dir created, outermost first: a fetch that brought nothing
// takes them back (rmdir leaves any that hold a file).
std::vector<std::string> made;

void remove_made() {
  for (auto d = made.rbegin(); d != made.rend(); ++d) rmdir(d->c_str());
  made.clear();
}

bool make_dir(const std::string& dir, FILE* msg) {
  std::string part;
  for (size_t i = 0; i <= dir.size(); i++) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      part = dir.substr(0, i);
      if (mkdir(part.c_str(), 0755) == 0) {
        made.push_back(part);
      } else if (errno != EEXIST) {
        remove_made();
        fprintf(msg, "varnel-map fetch: cannot create %s: %s\n", part.c_str(), strerror(errno));
        return false;
      }
    }
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(msg, "varnel-map fetch: %s is not a directory\n", dir.c_str());
    remove_made();
    return false;
  }
  return true;
}

// One file; reports a failure on msg and returns 0 when it arrived whole.
int fetch_one(const char* remote, const char* local, FILE* msg) {
  if (map_webload(remote, local, nullptr) == 0) return 0;
  fprintf(msg, "varnel-map fetch: %s: %s\n", remote, map_webload_error);
  return 1;
}

// What the command line asks for.
struct fetch_args {
  std::string host, port, dir;
  bool index = false, block = false, have_pos = false, have_to = false;
  map_pos start{}, end{};
  float margin = 0;
};

// Reads the arguments into *a: -1 when they are sound, else the exit status (the
// reason said on msg).
int fetch_parse(int argc, char** argv, FILE* msg, fetch_args* f) {
  int npos = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    bool numeric = (a[0] == '-' || a[0] == '+') ? (isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.')
                                                 : a[0] != 0;
    if (!strcmp(a, "-o") && i + 1 < argc) {
      f->dir = argv[++i];
    } else if (!strcmp(a, "--index")) {
      f->index = true;
    } else if (!strcmp(a, "--to") && i + 2 < argc) {
      if (!number(argv[i + 1], -180, 180, &f->end.lon) || !number(argv[i + 2], -90, 90, &f->end.lat)) {
        fprintf(msg, "varnel-map fetch: --to needs a longitude and a latitude in degrees\n");
        return 2;
      }
      f->block = f->have_to = true;
      i += 2;
    } else if (!strcmp(a, "--margin") && i + 1 < argc) {
      if (!number(argv[++i], 0, FETCH_MAXMARGIN, &f->margin)) {
        fprintf(msg, "varnel-map fetch: --margin needs kilometres from 0 to %g\n", FETCH_MAXMARGIN);
        return 2;
      }
      f->block = true;
    } else if (npos == 0 && a[0] != '-') {
      if (!host_port(a, &f->host, &f->port)) {
        fprintf(msg, "varnel-map fetch: bad server '%s' (HOST or HOST:PORT)\n", a);
        return 2;
      }
      npos++;
    } else if (npos == 1 && numeric && i + 1 < argc) {
      if (!number(a, -180, 180, &f->start.lon) || !number(argv[i + 1], -90, 90, &f->start.lat)) {
        fprintf(msg, "varnel-map fetch: LON LAT must be degrees (-180..180, -90..90)\n");
        return 2;
      }
      f->have_pos = true;
      npos++;
      i++;
    } else {
      fprintf(msg, "varnel-map fetch: unexpected '%s'\n", a);
      return usage(msg);
    }
  }
  if (f->host.empty() || f->dir.empty() || f->index == f->have_pos || (f->index && f->block)) return usage(msg);
  if (f->dir.size() + 2 >= sizeof datapath) {
    fprintf(msg, "varnel-map fetch: directory name too long\n");
    return 2;
  }
  return -1;
}

// The map files of the cells asked for, each with its side file of turn
// restrictions; the exit status.
int fetch_cells(const fetch_args& f, FILE* msg) {
  std::vector<map_hashpos> cells;
  if (f.block)
    cells = map_refreshblock_cells(f.start, f.have_to ? f.end : f.start, f.margin);
  else
    cells.push_back(map_pos2ipos(f.start));
  int failed = 0;
  for (const map_hashpos& c : cells) {
    char remote[128], local[128];
    map_ls_get_filename_only(remote, sizeof remote, c.ilon, c.ilat);
    map_ls_get_filename(local, sizeof local, c.ilon, c.ilat);
    int bad = fetch_one(remote, local, msg);
    if (!bad && map_webload_turns(remote, local) != 0) {
      fprintf(msg, "varnel-map fetch: %s: side file of turn restrictions: %s\n", remote, map_webload_error);
      bad = 1;
    }
    failed += bad;
  }
  // the count only adds to the lines of the failed files when there were several
  if (failed) remove_made();
  if (failed && cells.size() > 1) fprintf(msg, "varnel-map fetch: %d of %zu files failed\n", failed, cells.size());
  return failed ? 1 : 0;
}

}  // namespace

int mapcmd_fetch(int argc, char** argv) {
  FILE* msg;
  argc = tool_take_verbose(argc, argv, &msg);
  fetch_args f;
  if (int rc = fetch_parse(argc, argv, msg, &f); rc >= 0) return rc;
  if (!make_dir(f.dir, msg)) return 1;
  snprintf(datapath, sizeof datapath, "%s/", f.dir.c_str());
  snprintf(map_host, sizeof map_host, "%s", f.host.c_str());
  snprintf(map_port, sizeof map_port, "%s", f.port.c_str());
  if (!f.index) return fetch_cells(f, msg);
  char local[128];
  map_search_get_filename(local, sizeof local);
  if (fetch_one("search.mapidx", local, msg)) {  // sorted in the same step
    remove_made();
    return 1;
  }
  map_search_init();
  return 0;
}
