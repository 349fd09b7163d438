// OpenStreetMap tags to the map's record types. The tables here are the ones
// documented in doc/import.md; keep the two in step. Everything works on a tag
// getter so the tables can be tested without reading any OSM file.
#pragma once

#include <cstdint>

// Looks up the value of one key of an object; null when the object lacks it.
struct imp_tags {
  const char* (*get)(const void* obj, const char* key);
  const void* obj;
  const char* operator()(const char* key) const { return get(obj, key); }
};

// One row of a tag table: an object whose key has this value ("*": any value but
// "no") gets the type. The first matching row of a table decides.
struct imp_tag_row {
  const char* key;
  const char* value;
  int type;
};
enum imp_tag_table { IMP_TAGS_WAY, IMP_TAGS_AREA, IMP_TAGS_POI, IMP_TAGS_PLACE };
// The rows of a table in the order they are tried (what doc/import.md lists); *n
// gets their count. Can't fail.
const imp_tag_row* imp_tag_rows(imp_tag_table table, int* n);

// Way type of a highway/railway, MWAY_unknown for a waterway line (river, canal,
// stream), or -1 when the object is not imported as a way.
int imp_way_type(const imp_tags& t);
// MWAY_C_RIVER, MWAY_C_CANAL or MWAY_C_STREAM for such a waterway, else MWAY_C_NONE.
int imp_waterway_class(const imp_tags& t);
// MWAY flag bits (one-way, outline, no cars, the road class in bits 5-7); *reverse is
// set for oneway=-1 (points must be reversed).
uint8_t imp_way_flags(const imp_tags& t, int type, bool* reverse);
// access / motor_vehicle / motorcar / vehicle keep cars out (the most specific decides).
bool imp_way_nocar(const imp_tags& t);
// Area type of a closed way or multipolygon, or -1 when it is not an area.
int imp_area_type(const imp_tags& t);
// POI type of a node, or -1; *additional names what the POI is (a tag value).
int imp_poi_type(const imp_tags& t, const char** additional);
// Place type of a node with place=*, or -1.
int imp_place_type(const imp_tags& t);
// Population from a tag value ("12000", "12,000", "12 000"); 0 when unreadable.
uint32_t imp_population(const char* v);

// Copies at most max-1 bytes of src into dst (size max), never cutting a UTF-8
// character in two. A null src gives "". Returns the bytes copied.
int imp_utf8_copy(char* dst, const char* src, int max);
// Normalises a list of road references to "A;B" (blanks around ';' dropped) in a
// field of max bytes; references that do not fit whole are left out.
void imp_ref_copy(char* dst, const char* src, int max);
