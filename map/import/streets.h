// Street records of the place index: streets are found by name like places.
#pragma once

#include "map/import/import.h"

// Appends one record per distinct street name and the place it lies in (the
// place's name as the second field) at a point of the street. Returns the
// number of records written.
int imp_write_street_index(const imp_data& d);
