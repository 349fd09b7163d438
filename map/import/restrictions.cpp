// Turn restrictions of the import (map/import/restrictions.h).
#include "map/import/restrictions.h"

#include <cstdio>
#include <cstring>

#include "map/map_file.h"
#include "map/turns_file.h"

namespace {

// Turns an OSM restriction relation into a car's turn rule and writes such rules as text, one side
// file per map file. imp_turn_of filters and parses the relation but yields only the via node's
// id. The caller must fill in via before imp_turn_file or imp_turns_text, which pick the map file
// by that position.
bool starts(const char* v, const char* p) { return v && !strncmp(v, p, strlen(p)); }

// `except` lists vehicles the restriction does not bind: "bicycle;psv;motorcar".
bool excepts_cars(const char* v) {
  if (!v) return false;
  // Semicolons at both ends make only whole entries match: "bicycle;motorcar" becomes
  // ";bicycle;motorcar;", which holds ";motorcar;".
  const std::string s = std::string(";") + v + ";";
  for (const char* k : {";motorcar;", ";motor_vehicle;", ";vehicle;"})
    if (s.find(k) != std::string::npos) return true;
  return false;
}

}  // namespace

bool imp_turn_of(const imp_tags& t, const std::vector<imp_member>& members, imp_turn* out) {
  const char* type = t("type");
  if (!type || strcmp(type, "restriction")) return false;
  const char* r = t("restriction:motorcar");
  // The motorcar tag wins whenever present; if its value is neither no_ nor only_, the general tag
  // is not tried.
  if (!r) r = t("restriction");
  if (!r || !(starts(r, "no_") || starts(r, "only_")) || excepts_cars(t("except"))) return false;
  imp_turn turn{};
  int from = 0, to = 0, via = 0;
  for (const imp_member& m : members) {
    if (!strcmp(m.role, "from") && m.type == 'w') from++, turn.from = static_cast<uint64_t>(m.ref);
    else if (!strcmp(m.role, "to") && m.type == 'w') to++, turn.to = static_cast<uint64_t>(m.ref);
    else if (!strcmp(m.role, "via")) via++, turn.via_node = m.type == 'n' ? m.ref : -1;
  }
  // One from, one via node and one to; a via way is a manoeuvre of several turns.
  if (from != 1 || to != 1 || via != 1 || turn.via_node < 0) return false;
  // out is written only on success, so a false return leaves it untouched.
  turn.only = starts(r, "only_");
  *out = turn;
  return true;
}

std::string imp_turns_name(const std::string& mapfile) {
  // "a.mapdata" gives "a.turns"; a name without that suffix just gets ".turns" appended.
  const size_t dot = mapfile.rfind(".mapdata");
  return (dot == std::string::npos ? mapfile : mapfile.substr(0, dot)) + ".turns";
}

std::string imp_turn_file(const imp_turn& t) {
  char name[64];
  map_ls_get_filename_only(name, sizeof name, map_geo2igeo(t.via.lon), map_geo2igeo(t.via.lat));
  return name;
}

std::string imp_turns_text(const std::vector<imp_turn>& turns, const std::string& mapfile) {
  std::string s = MAP_TURNS_HEADER;
  char line[128];
  for (const imp_turn& t : turns) {
    if (imp_turn_file(t) != mapfile) continue;
    // Nine significant digits let a 32-bit float read back unchanged.
    snprintf(line, sizeof line, "%s %llu %.9g %.9g %llu\n", t.only ? "only" : "no",
             static_cast<unsigned long long>(t.from), static_cast<double>(t.via.lon), static_cast<double>(t.via.lat),
             static_cast<unsigned long long>(t.to));
    s += line;
  }
  return s;
}
