// The place index in a fresh data directory with a log of its own, the status line
// hooked (status_seen), and the index closed again after each case.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/config.h"
#include "map/search_index.h"
#include "tests/core/test_dir.h"
#include "tests/net/net_fixture.h"

struct index_dir_env : ::testing::Test {
  test_dir dir, logs;
  std::string idx;
  void SetUp() override {
    snprintf(datapath, sizeof datapath, "%s", dir.slash().c_str());
    snprintf(logpath, sizeof logpath, "%s", logs.slash().c_str());
    map_search_init();
    idx = dir.slash() + "/search.mapidx";
    net_test::hook_status();
  }
  void TearDown() override {
    net_test::unhook_status();
    map_search_init();
  }
  std::string log() { return net_test::slurp(logs.slash() + "logfile.txt"); }
};
