// The Liechtenstein extract of the shared data as the map store of a routing test,
// imported the way map maintainers import it (for the tests that link the importer).
//   if (access(route_extract_pbf.c_str(), R_OK) != 0) GTEST_SKIP() << route_extract_pbf << " is not there";
//   ASSERT_NO_FATAL_FAILURE(open_route_extract(dir));
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/config.h"
#include "map/block_cache.h"
#include "map/import/import.h"
#include "tests/core/test_dir.h"

inline const std::string route_extract_pbf = std::string(VARNEL_SHARED_DATA) + "/osm/liechtenstein.osm.pbf";

// Imports the extract into dir and opens the map store on what it built.
inline void open_route_extract(const test_dir& dir) {
  imp_quiet = true;
  const char* in[] = {route_extract_pbf.c_str()};
  ASSERT_EQ(import_build(in, 1, dir.path.c_str()), 0);
  snprintf(datapath, sizeof datapath, "%svarnel/map/", dir.slash().c_str());
  snprintf(logpath, sizeof logpath, "%s", dir.slash().c_str());
  map_clear();
}
