// Street records of the place index: streets are found by name like places.
#pragma once

#include "map/import/import.h"
#include "map/import/tags.h"

// Whether an object's tags make an address or a POI of the search's kinds.
bool imp_find_wanted(const imp_tags& t);
// Stages what of that the object at lon, lat with this id is (0 to 2 records).
void imp_stage_find(imp_data& d, const imp_tags& t, uint64_t id, float lon, float lat);

// Appends one record per distinct street name and the place it lies in (the
// place's name as the second field) at a point of the street, then the addresses
// ("street number") and the POIs of the search's kinds with their place. Returns
// the number of records written.
int imp_write_street_index(const imp_data& d);
