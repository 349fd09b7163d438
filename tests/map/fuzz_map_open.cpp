// Fuzzes opening a .mapdata file: the input sets index and free-list entries and
// the bytes behind the index. Every block is then looked up through the cache,
// one block is saved into the file, and the file is defragmented. Nothing may
// crash, and a file too short for its index must stay byte for byte as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "map/block_cache.h"
#include "map/block_store.h"
#include "map/map_file.h"
#include "map/records.h"
#include "tests/core/fuzz_env.h"

namespace {

std::string dir;

std::vector<char> slurp(const std::string& fn) {
  std::vector<char> b;
  if (FILE* f = fopen(fn.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
  }
  return b;
}

void put(std::vector<char>& b, size_t at, uint64_t pos, uint32_t size) {
  for (int i = 0; i < 8; i++) b[at + i] = static_cast<char>(pos >> (8 * i));
  for (int i = 0; i < 4; i++) b[at + 8 + i] = static_cast<char>(size >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_quiet_stderr(argc, argv);
  dir = fuzz_data_dir();
  map_init();
  atexit([] {
    map_clear();
    std::string fn = dir + "/mlon0lat0.mapdata";
    unlink(fn.c_str());
    rmdir(dir.c_str());
  });
  return 0;
}

// Input: one byte of options, then 11-byte records (slot u16, kind u8, pos u32,
// size u32) up to a slot of 0xffff, then the bytes stored behind the index.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const uint8_t opts = data[0];
  std::vector<char> file(MAP_LS_HEADERSIZE, 0);
  std::vector<int> slots;
  size_t at = 1;
  while (at + 11 <= size) {
    uint16_t slot = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    if (slot == 0xffff) break;
    uint8_t kind = data[at];
    uint32_t pos = data[at + 1] | (data[at + 2] << 8) | (data[at + 3] << 16) | (uint32_t(data[at + 4]) << 24);
    uint32_t len = data[at + 5] | (data[at + 6] << 8) | (data[at + 7] << 16) | (uint32_t(data[at + 8]) << 24);
    at += 9;
    uint64_t p = (kind & 1) ? uint64_t(MAP_LS_HEADERSIZE) + pos % 65536 : pos;
    if (kind & 2) {
      put(file, MAP_LS_FREEOFFSET + 12 * (slot % MAP_LS_FREECNT), (kind & 4) ? pos : p, len);
    } else {
      int nr = slot % MAP_LS_INDEXCNT;
      put(file, 12 * nr, p, (kind & 8) ? len % 4096 : len);
      slots.push_back(nr);
    }
  }
  if (at < size) file.insert(file.end(), data + at, data + size);
  if (opts & 1) file.resize(file.size() > 200 ? file.size() - 200 : 0);  // shorter than its index
  const std::string fn = dir + "/mlon0lat0.mapdata";
  {
    std::ofstream f(fn, std::ios::binary | std::ios::trunc);
    f.write(file.data(), static_cast<std::streamsize>(file.size()));
  }

  map_clear();
  for (int nr : slots) map_hash_geti(nr / MAP_LSHASHFACTOR, nr % MAP_LSHASHFACTOR, 1);
  if (opts & 2) {
    int nr = slots.empty() ? 0 : slots[0];
    map_poi poi{};
    poi.lon = map_igeo2geo(nr / MAP_LSHASHFACTOR) + 0.005f;
    poi.lat = map_igeo2geo(nr % MAP_LSHASHFACTOR) + 0.005f;
    poi.id = 1;
    map_poi_add(&poi, (opts & 4) ? 1 : 0);
    map_save_all();
  }
  if (opts & 8) map_defragfile(fn.c_str());
  map_clear();
  if (file.size() < static_cast<size_t>(MAP_LS_HEADERSIZE) && slurp(fn) != file) abort();
  return 0;
}
