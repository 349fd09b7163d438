// Map records: sizes, copies, lookups and the add operations that build blocks.
// A record and its variable part (arrays, texts) are one piece of a block's data
// area; every pointer a copy sets points into that piece, never into the source.
#include "map/records.h"

#include <cstdio>
#include <cstring>

#include "core/allocator.h"
#include "core/bytes.h"
#include "core/log.h"
#include "map/block_cache.h"

namespace {

size_t text_size(const char* s) { return (s ? strlen(s) : 0) + 1; }

// Space for a record of size bytes at the aligned free pointer, or fatal: the
// callers size the block in advance, so running out here is a fault of ours.
char* take_room(map_hash* mh, int size, const char* who) {
  char* at = map_hash_getfree_aligned(mh, MAP_REC_ALIGN);
  if (map_hash_getfree_size(mh) < size) {
    d_printf("%s: no room in block %d,%d (free %d, need %d)", who, mh->pos.ilon, mh->pos.ilat,
             map_hash_getfree_size(mh), size);
    errorexit(-1);
  }
  return at;
}

// The block that takes a record of `size` bytes at (lon, lat): the cached one,
// enlarged when its free space is short, or a new one entered into the cache.
map_hash* block_with_room(float lon, float lat, int loadflags, int size, int extra) {
  map_hash* mh = map_hash_get(lon, lat, loadflags);
  if (!mh) {
    mh = map_hash_alloc(size + extra);
    if (!mh) {
      d_printf("map_add: could not allocate a block of %d bytes", size + extra);
      errorexit(-1);
    }
    mh->pos.ilon = map_geo2igeo(lon);
    mh->pos.ilat = map_geo2igeo(lat);
    map_hash_add(mh);
  } else if (map_hash_getfree_size(mh) < size + MAP_REC_ALIGN) {
    // The alignment of the free pointer may take up to MAP_REC_ALIGN - 1 bytes.
    mh = map_hash_realloc(mh, mh->datasize + size + extra);
  }
  return mh;
}

}  // namespace

int map_way_getsize(const map_way* way) {
  return static_cast<int>(map_way_recsize(way->p_cnt, way->n_cnt));
}

int map_area_getsize(const map_area* area) {
  return static_cast<int>(map_area_recsize(area->p_cnt));
}

int map_poi_getsize(const map_poi* poi) {
  return static_cast<int>(map_poi_recsize(text_size(poi->name) + text_size(poi->additional)));
}

int map_place_getsize(const map_place* place) {
  return static_cast<int>(map_place_recsize(text_size(place->country) + text_size(place->state) +
                                            text_size(place->district) + text_size(place->name) +
                                            text_size(place->postalcode)));
}

// A name or ref, cut to MAP_W_NAMELEN - 1 characters as snprintf would, at the cost
// of a copy rather than of formatting.
static void copy_name(char* dest, const char* src) {
  size_t n = strnlen(src, MAP_W_NAMELEN - 1);
  memcpy(dest, src, n);
  dest[n] = 0;
}

void map_way_copy(map_way* dest, const map_way* src) {
  copy_name(dest->name, src->name);
  copy_name(dest->ref, src->ref);
  dest->id = src->id;
  dest->subid = src->subid;
  dest->type = src->type;
  dest->flags = src->flags;
  dest->p_cnt = src->p_cnt;
  dest->n_cnt = src->n_cnt;
  dest->p = reinterpret_cast<map_pos*>(map_rec_data(dest));
  dest->n = reinterpret_cast<map_waynode*>(dest->p + dest->p_cnt);
  if (src->p_cnt > 0) memcpy(dest->p, src->p, src->p_cnt * sizeof(map_pos));
  if (src->n_cnt > 0) memcpy(dest->n, src->n, src->n_cnt * sizeof(map_waynode));
}

void map_area_copy(map_area* dest, const map_area* src) {
  dest->id = src->id;
  dest->type = src->type;
  dest->flags = src->flags;
  dest->p_cnt = src->p_cnt;
  dest->p = reinterpret_cast<map_pos*>(map_rec_data(dest));
  if (src->p_cnt > 0) memcpy(dest->p, src->p, src->p_cnt * sizeof(map_pos));
}

void map_poi_copy(map_poi* dest, const map_poi* src) {
  char* at = map_rec_data(dest);
  dest->name = at;
  at = put_str(at, src->name);
  dest->additional = at;
  put_str(at, src->additional);
  dest->type = src->type;
  dest->id = src->id;
  dest->lon = src->lon;
  dest->lat = src->lat;
}

void map_place_copy(map_place* dest, const map_place* src) {
  char* at = map_rec_data(dest);
  dest->country = at;
  at = put_str(at, src->country);
  dest->state = at;
  at = put_str(at, src->state);
  dest->district = at;
  at = put_str(at, src->district);
  dest->name = at;
  at = put_str(at, src->name);
  dest->postalcode = at;
  put_str(at, src->postalcode);
  dest->type = src->type;
  dest->population = src->population;
  dest->id = src->id;
  dest->lon = src->lon;
  dest->lat = src->lat;
}

int map_way_idxhome(uint64_t id, uint16_t subid, int cap) {
  uint64_t x = id * 0x9E3779B97F4A7C15ull + subid;
  x ^= x >> 32;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return static_cast<int>(x & static_cast<uint64_t>(cap - 1));
}

namespace {

// The slot of key (id, subid): the one holding its way, or the empty one that ends
// its probe chain. The table is never full, so the probe ends.
map_way** wayidx_slot(map_wayidx* t, uint64_t id, uint16_t subid) {
  for (int i = map_way_idxhome(id, subid, t->cap);; i = (i + 1) & (t->cap - 1)) {
    map_way* w = t->slot[i];
    if (!w || (w->id == id && w->subid == subid)) return &t->slot[i];
  }
}

// Puts w under its key; replace: over a way already there (an add, which has
// unlinked that one), else the earlier way of the list stays. False when the table
// would be more than half full.
bool wayidx_put(map_wayidx* t, map_way* w, bool replace) {
  map_way** at = wayidx_slot(t, w->id, w->subid);
  if (*at) {
    if (replace) *at = w;
    return true;
  }
  if ((t->used + 1) * 2 > t->cap) return false;
  *at = w;
  t->used++;
  return true;
}

// A table for mh's list, null when memory runs out (the callers walk the list then).
map_wayidx* wayidx_make(map_hash* mh) {
  int n = 0;
  for (map_way* w = mh->ways; w; w = w->next) n++;
  int cap = 16;
  while (cap < 2 * (n + 1)) cap *= 2;
  auto* t = static_cast<map_wayidx*>(ml_malloc(static_cast<int>(sizeof(map_wayidx) + cap * sizeof(map_way*))));
  if (!t) return nullptr;
  ml_addinfo(t, "way index");
  t->slot = reinterpret_cast<map_way**>(t + 1);
  memset(t->slot, 0, cap * sizeof(map_way*));
  t->cap = cap;
  t->used = 0;
  for (map_way* w = mh->ways; w; w = w->next) wayidx_put(t, w, false);
  t->head = mh->ways;
  t->cnt = mh->wayscnt;
  return t;
}

// mh's table in step with its list: a table whose list changed behind it is
// dropped; with make, a missing one is made (still null for a small block or
// without memory).
map_wayidx* wayidx_of(map_hash* mh, bool make) {
  map_wayidx* t = mh->wayidx;
  if (t && t->head == mh->ways && t->cnt == mh->wayscnt) return t;
  ml_free(t);
  mh->wayidx = make && mh->wayscnt >= MAP_WAYIDX_MIN ? wayidx_make(mh) : nullptr;
  return mh->wayidx;
}

// Keeps a table in step with an add that appended w; a table that would grow is
// dropped and made again, larger, by the next lookup.
void wayidx_added(map_hash* mh, map_way* w) {
  map_wayidx* t = mh->wayidx;
  if (!t) return;
  if (!wayidx_put(t, w, true)) {
    ml_free(t);
    mh->wayidx = nullptr;
    return;
  }
  t->head = mh->ways;
  t->cnt = mh->wayscnt;
}

}  // namespace

map_way* map_way_find(map_hash* mh, uint64_t id, uint16_t subid) {
  if (!mh) return nullptr;
  if (map_wayidx* t = wayidx_of(mh, true)) {
    if (map_way* w = *wayidx_slot(t, id, subid)) return w;
  } else {
    for (map_way* w = mh->ways; w; w = w->next)
      if (w->id == id && w->subid == subid) return w;
  }
  d_printf("%s: could not find way %lld:%d ipos:%d,%d", "map_way_find", static_cast<long long>(id), subid,
           mh->pos.ilon, mh->pos.ilat);
  return nullptr;
}

map_area* map_area_find(map_hash* mh, uint64_t id) {
  if (!mh) return nullptr;
  for (map_area* a = mh->areas; a; a = a->next)
    if (a->id == id) return a;
  return nullptr;
}

// The four add-to-block operations share one shape: unlink every record of the
// same key (its space stays until the block is re-packed), place the copy at the
// aligned free pointer and append it at the end of the list.
template <typename R, typename Same>
static R* unlink_same(R** head, int* cnt, Same same) {
  R* tail = nullptr;
  for (R** link = head; *link;) {
    if (same(*link)) {
      *link = (*link)->next;
      (*cnt)--;
    } else {
      tail = *link;
      link = &(*link)->next;
    }
  }
  return tail;
}

// Copies src to the aligned free pointer of mh, links it behind tail (or as the
// head) and counts it; the block becomes changed.
template <typename R, typename Copy>
static R* append_copy(map_hash* mh, R** head, R* tail, int* cnt, const R* src, int size, Copy copy,
                      const char* who) {
  auto* r = reinterpret_cast<R*>(take_room(mh, size, who));
  copy(r, src);
  r->next = nullptr;
  (tail ? tail->next : *head) = r;
  mh->free += size;
  (*cnt)++;
  mh->status |= MHASH_CHANGED;
  return r;
}

int map_way_add_to_hash(map_hash* mh, const map_way* mw) {
  if (mw->p_cnt > 0) {
    map_hashpos c = map_pos2ipos(mw->p[0]);
    if (c.ilon != mh->pos.ilon || c.ilat != mh->pos.ilat) {
      d_printf("map_way_add_to_hash: way %lld:%d starts in cell %d,%d, not in block %d,%d",
               static_cast<long long>(mw->id), mw->subid, c.ilon, c.ilat, mh->pos.ilon, mh->pos.ilat);
      errorexit(-1);
    }
  }
  wayidx_of(mh, false);
  map_way* tail = unlink_same(&mh->ways, &mh->wayscnt,
                              [&](map_way* w) { return w->id == mw->id && w->subid == mw->subid; });
  map_way* w = append_copy(mh, &mh->ways, tail, &mh->wayscnt, mw, map_way_getsize(mw), map_way_copy,
                           "map_way_add_to_hash");
  w->status = 0;
  wayidx_added(mh, w);
  return 1;
}

int map_area_add_to_hash(map_hash* mh, const map_area* ma) {
  map_area* tail = unlink_same(&mh->areas, &mh->areascnt, [&](map_area* a) { return a->id == ma->id; });
  map_area* a = append_copy(mh, &mh->areas, tail, &mh->areascnt, ma, map_area_getsize(ma), map_area_copy,
                            "map_area_add_to_hash");
  a->status = 0;
  a->prev = nullptr;  // only the decoder keeps the backward links
  return 1;
}

int map_area_add_all_to_hash(map_hash* mh, const map_area* areas, int n) {
  map_area* tail = nullptr;
  bool above = true;  // every new id above those in the list and rising
  for (map_area* a = mh->areas; a && above; a = a->next) {
    tail = a;
    above = n == 0 || a->id < areas[0].id;
  }
  for (int k = 1; k < n && above; k++) above = areas[k - 1].id < areas[k].id;
  for (int k = 0; k < n; k++) {
    if (!above) {
      map_area_add_to_hash(mh, &areas[k]);
      continue;
    }
    tail = append_copy(mh, &mh->areas, tail, &mh->areascnt, &areas[k], map_area_getsize(&areas[k]), map_area_copy,
                       "map_area_add_all_to_hash");
    tail->status = 0;
    tail->prev = nullptr;
  }
  return n;
}

int map_poi_add_to_hash(map_hash* mh, const map_poi* poi) {
  map_poi* tail = unlink_same(&mh->pois, &mh->poiscnt, [&](map_poi* p) { return p->id == poi->id; });
  append_copy(mh, &mh->pois, tail, &mh->poiscnt, poi, map_poi_getsize(poi), map_poi_copy, "map_poi_add_to_hash");
  return 1;
}

int map_place_add_to_hash(map_hash* mh, const map_place* place) {
  map_place* tail = unlink_same(&mh->places, &mh->placescnt, [&](map_place* p) { return p->id == place->id; });
  append_copy(mh, &mh->places, tail, &mh->placescnt, place, map_place_getsize(place), map_place_copy,
              "map_place_add_to_hash");
  return 1;
}

int map_way_add(const map_way* way, int loadflags) {
  if (!way || way->p_cnt <= 0) return 0;
  int size = map_way_getsize(way);
  map_hash* mh = block_with_room(way->p[0].lon, way->p[0].lat, loadflags, size, 4096);
  return map_way_add_to_hash(mh, way);
}

int map_area_add(const map_area* area, int loadflags) {
  if (!area || area->p_cnt <= 0) return 0;
  int size = map_area_getsize(area);
  map_hash* mh = block_with_room(area->p[0].lon, area->p[0].lat, loadflags, size, 4096);
  return map_area_add_to_hash(mh, area);
}

int map_poi_add(const map_poi* poi, int loadflags) {
  int size = map_poi_getsize(poi);
  map_hash* mh = block_with_room(poi->lon, poi->lat, loadflags, size, 4100);
  return map_poi_add_to_hash(mh, poi);
}

int map_place_add(const map_place* place, int loadflags) {
  int size = map_place_getsize(place);
  map_hash* mh = block_with_room(place->lon, place->lat, loadflags, size, 4100);
  return map_place_add_to_hash(mh, place);
}
