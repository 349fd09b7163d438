// The sea from natural=coastline: coastline ways have the land on their left and
// the sea on their right. They are joined into chains, cut to the extract's
// bounds, closed along the bounds on the sea side, and become one MAREA_water area
// (id IMP_SEA_ID) that the import then clips to blocks like any other area.
#pragma once

#include <cstdint>

#include "map/import/import.h"
#include "map/import/tags.h"

// Relation ids start at 1, so 1 (relation 0) is no area of the data; the smallest
// id also makes the sea the first area of its blocks, drawn under all the others.
constexpr uint64_t IMP_SEA_ID = 1;
// A chain end farther than this (degrees) inside the bounds is not an end cut by
// the extract but broken data: the chain is left out.
constexpr double IMP_COAST_END_SLACK = 0.01;

bool imp_is_coastline(const imp_tags& t);
// Adds the sea area built from d.coasts within d.bounds (or the extent of the data
// when the inputs name no bounds). Logs what it leaves out; can't fail.
void imp_sea(imp_data& d);
