// Turn restrictions of the import: OSM relations type=restriction that bind a car,
// kept with the position of their via node and written as one side file per map
// file (doc/import.md, "Turn restrictions"), which routing reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/geo.h"
#include "map/import/tags.h"

// One restriction as the relation names it: from way, via node, to way.
struct imp_turn {
  uint64_t from, to;
  int64_t via_node;
  map_pos via;  // the via node's position, as the map's points have it
  bool only;    // only_*: no other way than `to`; else no_*: not onto `to`
};

// The restriction a relation's tags and members make, or false when it binds no car
// (another type, another vehicle, `except` naming motorcar, a via way, members
// missing). members: (type 'w'/'n', ref, role) in order.
struct imp_member {
  char type;
  int64_t ref;
  const char* role;
};
bool imp_turn_of(const imp_tags& t, const std::vector<imp_member>& members, imp_turn* out);

// The side file's text for the restrictions whose via lies in the cell of the map
// file `mapfile` (its name only, "mlon...lat....mapdata"): a header line, then one
// line "no|only FROM LON LAT TO" each.
std::string imp_turns_text(const std::vector<imp_turn>& turns, const std::string& mapfile);
// The name of the map file whose cell holds the restriction's via node.
std::string imp_turn_file(const imp_turn& t);
// The side file's name for a map file's name.
std::string imp_turns_name(const std::string& mapfile);
