// Shared pieces of the import tests: the varnel-map tool run as a user would,
// small OSM XML fixtures built in code, and a test directory per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/config.h"
#include "tests/core/test_dir.h"

// Builds test input as plain text and runs the map tool on it. The element builders each return an
// XML fragment ending in a newline, so fragments can be joined with + in the wanted file order
// before osm() wraps them. A test writes the result with write_file(), passes the path to build(),
// and then inspects what the tool left below mapdir().
const std::string tool = std::string(VARNEL_BINARY_DIR) + "/tools/varnel-map/varnel-map";
const std::string shared_osm = std::string(VARNEL_SHARED_DATA) + "/osm/";

// A file that can't be opened gives an empty string, so comparing two results proves nothing
// unless one is known to be non-empty.
inline std::string read_file(const std::string& fn) {
  std::ifstream f(fn, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the data is written out before a
// following command reads it.
inline void write_file(const std::string& fn, const std::string& s) { std::ofstream(fn, std::ios::binary) << s; }

inline bool exists(const std::string& fn) {
  struct stat st;
  return stat(fn.c_str(), &st) == 0;
}

// Runs a shell command; its exit status.
inline int run(const std::string& cmd) {
  // system() returns a wait status, not an exit code; a shell ended by a signal gives -1. A
  // program that isn't installed gives the shell's 127.
  int st = system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The inputs go into the command unquoted: several files are passed separated by spaces, so no
// path may contain one.
inline int build(const std::string& inputs, const std::string& out) { return run(tool + " build -q " + inputs + " -o " + out); }

// Takes longitude first, although the XML has latitude first.
inline std::string node(long id, double lon, double lat, const std::string& tags = "") {
  char buf[160];
  snprintf(buf, sizeof buf, "  <node id=\"%ld\" lat=\"%.7f\" lon=\"%.7f\"", id, lat, lon);
  return std::string(buf) + (tags.empty() ? "/>\n" : ">\n" + tags + "  </node>\n");
}

// Nothing is escaped, so keys and values must not contain &, < or double quotes.
inline std::string tag(const std::string& k, const std::string& v) { return "    <tag k=\"" + k + "\" v=\"" + v + "\"/>\n"; }

// A closed way must repeat its first id at the end.
inline std::string way(long id, std::initializer_list<long> nodes, const std::string& tags) {
  std::string s = "  <way id=\"" + std::to_string(id) + "\">\n";
  for (long n : nodes) s += "    <nd ref=\"" + std::to_string(n) + "\"/>\n";
  return s + tags + "  </way>\n";
}

inline std::string osm(const std::string& body) {
  return "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"test\">\n" + body + "</osm>\n";
}

// 70 bytes with a two-byte character across byte 63.
const std::string long_name = std::string(62, 'x') + "\xc3\xa4" + "yyyyyy";

// Block borders near the fixture: lon 11.175, 11.1875, 11.2; lat 48.725, 48.7375, 48.75.
// The objects of the network fixture, each one XML element, in file order
// (nodes, ways, relation; ids rising).
inline std::vector<std::string> network_objects() {
  std::vector<std::string> o;
  // Cuts joined elements apart, one string each with its closing newline.
  auto b = [&](const std::string& objs) {
    for (size_t at = 0; at < objs.size();) {
      size_t end = at;
      // Only element lines have exactly two spaces before the '<'; children have four. The match
      // may be an end tag such as "\n  </node>", whose '/' is at offset 4.
      do end = objs.find("\n  <", end + 1);  // the next element's start, not an end tag
      while (end != std::string::npos && objs[end + 4] == '/');
      end = end == std::string::npos ? objs.size() : end + 1;
      o.push_back(objs.substr(at, end - at));
      at = end;
    }
  };
  // Way 100 runs through nodes 1, 2 and 3 and crosses 11.1875 and 11.2, giving three pieces; way
  // 101 branches off at node 2.
  b(node(1, 11.180, 48.730) + node(2, 11.190, 48.730) + node(3, 11.205, 48.731) + node(4, 11.190, 48.740));
  b(node(5, 11.181, 48.731) + node(6, 11.183, 48.731));
  // One node on each side of the corner 11.1875, 48.7375, so the roundabout passes through four
  // blocks.
  b(node(7, 11.187, 48.737) + node(8, 11.188, 48.737) + node(9, 11.188, 48.738) + node(10, 11.187, 48.738));
  b(node(11, 11.176, 48.726) + node(12, 11.177, 48.726) + node(13, 11.178, 48.727) + node(14, 11.177, 48.727));
  b(node(15, 11.170, 48.720) + node(16, 11.171, 48.721) + node(17, 11.182, 48.729));
  b(node(20, 11.1832, 48.7362, tag("amenity", "fuel") + tag("name", "Tanke") + tag("brand", "Aral")));
  b(node(21, 11.1841, 48.7371,
            tag("place", "village") + tag("name", "Dorf") + tag("population", "1234") + tag("addr:postcode", "85049") +
                tag("is_in:country", "DE") + tag("is_in:state", "Bayern")));
  b(node(22, 11.1851, 48.7381, tag("place", "hamlet") + tag("name", std::string(200, 'h'))));
  // With 80 blocks per degree, 11.164 to 11.211 covers columns 15293 to 15296 and 48.714 to 48.761
  // rows 18297 to 18300: 16 blocks.
  b(node(30, 11.164, 48.714) + node(31, 11.211, 48.714) + node(32, 11.211, 48.761) + node(33, 11.164, 48.761));
  b(node(40, 11.181, 48.731) + node(41, 11.194, 48.731) + node(42, 11.194, 48.744) + node(43, 11.181, 48.744));
  b(node(44, 11.186, 48.736) + node(45, 11.189, 48.736) + node(46, 11.189, 48.739) + node(47, 11.186, 48.739));
  b(way(100, {1, 2, 3}, tag("highway", "primary") + tag("name", "Hauptstrasse")));
  b(way(101, {2, 4}, tag("highway", "residential") + tag("name", "Seitenweg")));
  b(way(102, {5, 6}, tag("highway", "residential") + tag("oneway", "-1")));
  b(way(103, {7, 8, 9, 10, 7}, tag("highway", "primary") + tag("junction", "roundabout")));
  // Returns to its second node, not its first: a loop with a tail.
  b(way(104, {11, 12, 13, 14, 12}, tag("highway", "service")));
  b(way(105, {15, 16}, tag("highway", "motorway") + tag("tunnel", "yes")));
  // Node 999 is not defined anywhere, which leaves two usable points.
  b(way(106, {1, 999, 17}, tag("highway", "footway")));
  b(way(107, {16, 11}, tag("highway", "secondary") + tag("name", long_name) + tag("ref", "B 27; B 10")));
  b(way(200, {30, 31, 32, 33, 30}, tag("landuse", "forest")));
  // The rings carry no tags; relation 300 supplies them.
  b(way(201, {40, 41, 42, 43, 40}, ""));
  b(way(202, {44, 45, 46, 47, 44}, ""));
  b("  <relation id=\"300\">\n    <member type=\"way\" ref=\"201\" role=\"outer\"/>\n"
       "    <member type=\"way\" ref=\"202\" role=\"inner\"/>\n" +
       tag("type", "multipolygon") + tag("natural", "water") + "  </relation>\n");
  return o;
}

// Any selection of whole elements still gives well-formed XML.
inline std::string network_from(const std::vector<std::string>& objects) {
  std::string b;
  for (const std::string& o : objects) b += o;
  return osm(b);
}

inline std::string network() { return network_from(network_objects()); }

struct import_env : ::testing::Test {
  test_dir dir;
  std::string out() const { return dir.slash() + "out"; }
  std::string mapdir() const { return out() + "/varnel/map/"; }
  // Sets a global buffer, so a derived fixture with its own SetUp must call this one.
  void SetUp() override { snprintf(logpath, sizeof logpath, "%s", dir.slash().c_str()); }
};
