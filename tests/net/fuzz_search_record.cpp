// Fuzzes the place index readers on arbitrary bytes: the bounded record parse,
// the record at an offset, a search, the window's search (which sorts an index out
// of order and makes the side file of words), and the sort with its rewrite. Nothing may
// read past the data; maps_readpos must return a record that holds the offset;
// after a sort the index must be in name order and every record must parse back.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/config.h"
#include "map/search_find.h"
#include "map/search_index.h"
#include "tests/core/fuzz_env.h"

namespace {

std::string dir;

void put_file(const std::string& fn, const uint8_t* data, size_t size) {
  std::ofstream f(fn, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void check_sorted(const std::string& fn) {
  std::ifstream f(fn, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string prev;
  size_t at = 0;
  while (at < s.size()) {
    size_t lf = s.find('\n', at);
    if (lf == std::string::npos) abort();  // every record written ends its line
    std::string r = s.substr(at, lf + 1 - at);
    if (r.size() > MAP_SEARCH_RECMAX || std::count(r.begin(), r.end(), '\0') != 2) abort();
    if (!prev.empty() && map_search_cmp(prev.c_str(), r.c_str()) > 0) abort();
    prev = r;
    at = lf + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_quiet_stderr(argc, argv);
  dir = fuzz_data_dir();
  atexit([] {
    map_search_init();
    unlink((dir + "//search.mapidx").c_str());
    unlink((dir + "//search.mapidx.tmp").c_str());
    unlink((dir + "//search.mapwords").c_str());
    rmdir(dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  {
    std::vector<char> exact(data, data + size);
    map_search_line2data_n(exact.data(), exact.size());
  }
  const std::string fn = dir + "//search.mapidx";
  map_search_init();
  put_file(fn, data, size);
  map_search_open();
  for (size_t pos : {size_t(0), size / 3, size / 2, size > 0 ? size - 1 : 0, size_t(data[0] % 200) * 13}) {
    map_search_data d;
    int len = 0;
    long long start = maps_readpos(static_cast<long long>(pos), &d, &len);
    if (start >= 0 && (start > static_cast<long long>(pos) || start + len <= static_cast<long long>(pos) ||
                       start + len > static_cast<long long>(size)))
      abort();
  }
  char text[9] = {};
  memcpy(text, data, size < 8 ? size : 8);
  map_search_data found[4];
  if (map_search(text, found, 4) > 4) abort();
  static map_search_hit hits[8];
  const map_pos near{static_cast<float>(data[0]) - 128, 0};
  if (map_search_find(text, size % 2 ? &near : nullptr, hits, 8) > 8) abort();
  map_search_init();
  if (map_search_sort() != 0) abort();
  map_search_init();
  check_sorted(fn);
  return 0;
}
