// Writing and parsing records of the place index. Appends always seek to the end
// first, so a search sharing the descriptor cannot make a record land mid-file.
#include "map/search_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bytes.h"
#include "core/config.h"
#include "core/log.h"

int map_search_disabled = 0;

void map_search_get_filename(char* fn, int len) { snprintf(fn, static_cast<size_t>(len), "%s/search.mapidx", datapath); }

void map_search_open() {
  if (map_search_disabled || map_search_fd > 0) return;
  char fn[128];
  map_search_get_filename(fn, sizeof(fn));
  int fd = fd_open(fn, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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

map_search_data map_search_line2data(const char* line) {
  map_search_data d{};
  const char* p = line;
  size_t n = strlen(p);
  snprintf(d.name, sizeof(d.name), "%.*s", static_cast<int>(n < 127 ? n : 127), p);
  p += n + 1;
  n = strlen(p);
  snprintf(d.country, sizeof(d.country), "%.*s", static_cast<int>(n < 127 ? n : 127), p);
  p += n + 1;
  char* end = nullptr;
  d.id = static_cast<uint64_t>(strtoll(p, &end, 10));
  p = end;
  d.lon = strtof(p, &end);
  p = end;
  d.lat = strtof(p, &end);
  return d;
}

void map_search_add(const char* country, const char* name, uint64_t id, float lon, float lat) {
  if (map_search_disabled) return;
  map_search_open();
  if (map_search_fd <= 0) return;
  if (!name) name = "";
  if (!country) country = "";
  char nums[80];
  int nl = snprintf(nums, sizeof(nums), "%lld %f %f\n", static_cast<long long>(id), lon, lat);
  // name NUL country NUL numbers: the texts get what the numbers leave over.
  size_t room = MAP_SEARCH_RECMAX - 2 - static_cast<size_t>(nl);
  size_t ln = utf8_cut(name, room);
  size_t lc = utf8_cut(country, room - ln);
  char rec[MAP_SEARCH_RECMAX + 1];
  memcpy(rec, name, ln);
  rec[ln] = 0;
  memcpy(rec + ln + 1, country, lc);
  rec[ln + 1 + lc] = 0;
  memcpy(rec + ln + lc + 2, nums, static_cast<size_t>(nl));
  size_t len = ln + lc + 2 + static_cast<size_t>(nl);
  lseek(map_search_fd, 0, SEEK_END);
  if (fd_write_all(map_search_fd, rec, len) != len) d_printf("map_search_add: write failed");
}
