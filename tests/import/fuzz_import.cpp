// Fuzzes the OSM reading of the import with damaged PBF and XML input: it must
// fail with a message or succeed, never crash. The first byte picks the format.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "map/import/import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/varnel-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) return 0;
    dir = tmpl;
  }
  const std::string fn = dir + (data[0] & 1 ? "/in.osm" : "/in.osm.pbf");
  FILE* f = fopen(fn.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);
  imp_quiet = true;
  imp_data d;
  char err[256];
  const char* in[] = {fn.c_str()};
  imp_read_osm(in, 1, d, err, sizeof err);
  unlink(fn.c_str());
  return 0;
}
