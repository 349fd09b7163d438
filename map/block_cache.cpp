// The block cache and the start and reset of the map store.
//
//   mhash[0 .. 4095]   ring of block pointers; the cursor mhash_pos moves down by
//                      one for every block entered, so the slots above the cursor
//                      hold the blocks from newest to oldest, and the slot entered
//                      next holds the oldest (first in, first out).
//   cell index         (ilon, ilat) -> slot, kept beside the ring, so a lookup,
//                      hit or miss, never walks the slots.
//
// Invariant: the cell index holds exactly one entry per occupied slot, keyed by
// the block's pos; every change of a slot goes through slot_set / slot_clear.
#include "map/block_cache.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "core/allocator.h"
#include "core/log.h"
#include "map/block_store.h"
#include "map/map_file.h"

map_hash** mhash = nullptr;
int mhash_max = 0;
int mhash_pos = 0;
int mhash_gen = 0;
// The place-search index owns this descriptor; the reset of the store closes it.
int map_search_fd = 0;

namespace {

// Open addressing with linear probing; at most 4096 of 8192 cells are used.
constexpr int CIDX_SIZE = 2 * MAP_HASH_MAX;
constexpr int CIDX_MASK = CIDX_SIZE - 1;

struct cidx_entry {
  int ilon, ilat;
  int slot;  // -1: empty
};
cidx_entry cidx[CIDX_SIZE];

int cidx_home(int ilon, int ilat) { return map_hash_cellhome(ilon, ilat); }

void cidx_reset() {
  for (auto& e : cidx) e.slot = -1;
}

// Position in cidx of the cell, or -1.
int cidx_at(int ilon, int ilat) {
  for (int i = cidx_home(ilon, ilat);; i = (i + 1) & CIDX_MASK) {
    if (cidx[i].slot < 0) return -1;
    if (cidx[i].ilon == ilon && cidx[i].ilat == ilat) return i;
  }
}

void cidx_put(int ilon, int ilat, int slot) {
  int i = cidx_home(ilon, ilat);
  while (cidx[i].slot >= 0 && !(cidx[i].ilon == ilon && cidx[i].ilat == ilat)) i = (i + 1) & CIDX_MASK;
  cidx[i] = {ilon, ilat, slot};
}

// Removes entry i and closes the gap so every later probe chain stays intact.
void cidx_remove_at(int i) {
  int j = i;
  for (;;) {
    j = (j + 1) & CIDX_MASK;
    if (cidx[j].slot < 0) break;
    int home = cidx_home(cidx[j].ilon, cidx[j].ilat);
    // Entry j may move into the hole i unless its home lies cyclically in (i, j].
    bool stays = (i <= j) ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      cidx[i] = cidx[j];
      i = j;
    }
  }
  cidx[i].slot = -1;
}

void slot_clear(int slot) {
  map_hash* mh = mhash[slot];
  if (!mh) return;
  int i = cidx_at(mh->pos.ilon, mh->pos.ilat);
  if (i >= 0 && cidx[i].slot == slot) cidx_remove_at(i);
  mhash[slot] = nullptr;
}

void slot_set(int slot, map_hash* mh) {
  mhash[slot] = mh;
  cidx_put(mh->pos.ilon, mh->pos.ilat, slot);
}

// A lookup's entry of a new block into the ring: the cursor moves down and the block
// found there, the oldest in the ring, is released (written back first when changed).
void enter_block(map_hash* mh) {
  mhash_pos = mhash_pos - 1;
  if (mhash_pos < 0) mhash_pos = mhash_max - 1;
  map_hash* old = mhash[mhash_pos];
  if (old) {
    slot_clear(mhash_pos);
    map_hash_free(old, 1);
  }
  slot_set(mhash_pos, mh);
}

// Slot of the cached block of a cell, or -1.
int find_slot(int ilon, int ilat) {
  int i = cidx_at(ilon, ilat);
  if (i < 0) return -1;
  int s = cidx[i].slot;
  map_hash* mh = mhash[s];
  if (mh && mh->pos.ilon == ilon && mh->pos.ilat == ilat) return s;
  // A block whose pos was changed behind the cache's back: forget the stale entry.
  cidx_remove_at(i);
  return -1;
}

}  // namespace

int map_hash_cellhome(int ilon, int ilat) {
  uint64_t k = (static_cast<uint64_t>(static_cast<uint32_t>(ilon)) << 32) | static_cast<uint32_t>(ilat);
  k *= 0x9E3779B97F4A7C15ull;
  return static_cast<int>(k >> 51) & CIDX_MASK;
}

void map_init() {
  d_printf("map_init");
  d_printf("  MAP_HASH_DEGFACTOR:%f", static_cast<double>(MAP_HASH_DEGFACTOR));
  d_printf("  MAP_OSMWEB_DELTA:%f", static_cast<double>(0.025f));
  d_printf("  MAP_LSHASHFACTOR:%d", MAP_LSHASHFACTOR);
  d_printf("  MAP_LSSTAT_MAX:%d", MAP_LSSTAT_MAX);
  map_ls_table_init();
  mhash_max = MAP_HASH_MAX;
  mhash = static_cast<map_hash**>(ml_malloc(mhash_max * static_cast<int>(sizeof(map_hash*))));
  for (int i = 0; i < mhash_max; i++) mhash[i] = nullptr;
  mhash_pos = mhash_max / 2;
  cidx_reset();
}

void map_clear() {
  d_printf("map_clean enter");
  mhash_gen++;
  if (mhash) {
    d_printf("map_clean mhash reset");
    for (int i = 0; i < mhash_max; i++) {
      map_hash_release(mhash[i]);
      mhash[i] = nullptr;
    }
    ml_free(mhash);
    mhash = nullptr;
    mhash_max = 0;
    cidx_reset();
  }
  if (mlsstat) {
    d_printf("map_clean mlsstat reset");
    map_ls_table_release();
  }
  if (map_search_fd > 0) {
    close(map_search_fd);
    map_search_fd = 0;
  }
  map_store_reset();
  map_init();
  d_printf("map_clean left");
}

map_hash* map_hash_alloc(int memsize) {
  if (memsize < 0 || memsize > MAP_HASH_MAXDATA) {
    d_printf("map_hash_alloc: refused data size %d", memsize);
    return nullptr;
  }
  auto* mh = static_cast<map_hash*>(ml_malloc(static_cast<int>(sizeof(map_hash)) + memsize));
  if (!mh) return nullptr;
  mh->status = 0;
  mh->pos = {0, 0};
  mh->wayscnt = mh->areascnt = mh->poiscnt = mh->placescnt = 0;
  mh->ways = nullptr;
  mh->areas = nullptr;
  mh->pois = nullptr;
  mh->places = nullptr;
  mh->free = map_rec_data(mh);
  mh->datasize = memsize;
  mh->wayidx = nullptr;
  mh->waybounds = nullptr;
  return mh;
}

void map_hash_release(map_hash* mh) {
  if (!mh) return;
  ml_free(mh->wayidx);
  ml_free(mh->waybounds);
  ml_free(mh);
}

int map_hash_calc_size(int ways, int areas, int pois, int places, int pcnt, int ncnt, int ccnt) {
  if (ways < 0 || areas < 0 || pois < 0 || places < 0 || pcnt < 0 || ncnt < 0 || ccnt < 0) return -1;
  constexpr int64_t a = MAP_REC_ALIGN;
  // Every term is below 2^31 * 200, so the sum cannot overflow 64 bits.
  int64_t n = ways * (int64_t(sizeof(map_way)) + a) + areas * (int64_t(sizeof(map_area)) + a) +
              pois * (int64_t(sizeof(map_poi)) + a) + places * (int64_t(sizeof(map_place)) + a) +
              pcnt * (int64_t(sizeof(map_pos)) + a) + ncnt * (int64_t(sizeof(map_waynode)) + a) + ccnt +
              int64_t(sizeof(map_hash));
  return n > MAP_HASH_MAXDATA ? -1 : static_cast<int>(n);
}

map_hash* map_hash_get(float lon, float lat, int loadflags) {
  return map_hash_geti(map_geo2igeo(lon), map_geo2igeo(lat), loadflags);
}

map_hash* map_hash_geti(int ilon, int ilat, int loadflags) {
  if (!mhash) return nullptr;
  int s = find_slot(ilon, ilat);
  if (s >= 0) return mhash[s];
  if (!(loadflags & 1)) return nullptr;
  map_hash* mh = map_load_hash(ilon, ilat);
  if (!mh) return nullptr;
  enter_block(mh);
  mh->status &= ~MHASH_CHANGED;
  return mh;
}

int map_hash_add(map_hash* mh) {
  if (!mh || !mhash) return 0;
  int s = find_slot(mh->pos.ilon, mh->pos.ilat);
  if (s >= 0) {
    map_hash* old = mhash[s];
    slot_clear(s);
    if (old != mh) map_hash_release(old);  // replaced without write-back
  }
  enter_block(mh);
  return 1;
}

void map_hash_free(map_hash* mh, int noremove) {
  if (!mh) return;
  map_save_hash(mh);
  if (!noremove && mhash)
    for (int i = 0; i < mhash_max; i++)
      if (mhash[i] == mh) slot_clear(i);
  map_hash_release(mh);
}

map_hash* map_hash_realloc(map_hash* mhorg, int memsize) {
  // Re-packing places the records kind by kind, which can need more alignment
  // gaps than the old interleaved order; reserve the worst case.
  int64_t need = 0;
  int i = 0;
  for (map_way* w = mhorg->ways; w && i < mhorg->wayscnt; w = w->next, i++) need += map_way_getsize(w) + MAP_REC_ALIGN;
  i = 0;
  for (map_area* a = mhorg->areas; a && i < mhorg->areascnt; a = a->next, i++)
    need += map_area_getsize(a) + MAP_REC_ALIGN;
  i = 0;
  for (map_place* p = mhorg->places; p && i < mhorg->placescnt; p = p->next, i++)
    need += map_place_getsize(p) + MAP_REC_ALIGN;
  i = 0;
  for (map_poi* p = mhorg->pois; p && i < mhorg->poiscnt; p = p->next, i++) need += map_poi_getsize(p) + MAP_REC_ALIGN;
  int64_t size = memsize;
  if (size < mhorg->datasize) size = mhorg->datasize;
  if (size < need) size = need;
  map_hash* mh = map_hash_alloc(size > MAP_HASH_MAXDATA ? -1 : static_cast<int>(size));
  if (!mh) {
    d_printf("map_hash_realloc: could not allocate a block of %lld bytes", static_cast<long long>(size));
    errorexit(-1);
  }
  map_hash_copy(mh, mhorg);
  if (mhash)
    for (int s = 0; s < mhash_max; s++)
      if (mhash[s] == mhorg) {
        slot_clear(s);
        slot_set(s, mh);
      }
  map_hash_release(mhorg);
  return mh;
}

namespace {

// Places a copy of one record at the aligned free pointer behind *tail.
template <typename R, typename Copy, typename Size>
R* repack_one(map_hash* hd, R** head, R* tail, const R* src, Copy copy, Size size) {
  auto* r = reinterpret_cast<R*>(map_hash_getfree_aligned(hd, MAP_REC_ALIGN));
  if (map_hash_getfree_size(hd) < size(src)) {
    d_printf("map_hash_copy: no room in block %d,%d (free %d, need %d)", hd->pos.ilon, hd->pos.ilat,
             map_hash_getfree_size(hd), size(src));
    errorexit(-1);
  }
  copy(r, src);
  r->next = nullptr;
  (tail ? tail->next : *head) = r;
  hd->free += size(src);
  return r;
}

}  // namespace

void map_hash_copy(map_hash* hd, map_hash* hs) {
  // Records are appended in list order; the source lists already hold one record
  // per key, and their cells were checked when they were first added.
  hd->status = hs->status;
  hd->pos = hs->pos;
  hd->wayscnt = hd->areascnt = hd->placescnt = hd->poiscnt = 0;
  map_way* wt = nullptr;
  map_way* mw = hs->ways;
  for (; mw && hd->wayscnt < hs->wayscnt; mw = mw->next, hd->wayscnt++) {
    wt = repack_one(hd, &hd->ways, wt, mw, map_way_copy, map_way_getsize);
    wt->status = mw->status;
  }
  if (mw) d_printf("%s:%d map_hash_copy all ways copied but: mw != NULL (%p)", __FILE__, __LINE__, (void*)mw);
  map_area* at = nullptr;
  map_area* ma = hs->areas;
  for (; ma && hd->areascnt < hs->areascnt; ma = ma->next, hd->areascnt++) {
    map_area* prev = at;
    at = repack_one(hd, &hd->areas, at, ma, map_area_copy, map_area_getsize);
    at->status = ma->status;
    at->prev = prev;
  }
  if (ma) d_printf("%s:%d map_hash_copy all areas copied but: ma != NULL (%p)", __FILE__, __LINE__, (void*)ma);
  map_place* pt = nullptr;
  map_place* mp = hs->places;
  for (; mp && hd->placescnt < hs->placescnt; mp = mp->next, hd->placescnt++)
    pt = repack_one(hd, &hd->places, pt, mp, map_place_copy, map_place_getsize);
  if (mp) d_printf("%s:%d map_hash_copy all places copied but: mp != NULL (%p)", __FILE__, __LINE__, (void*)mp);
  map_poi* qt = nullptr;
  map_poi* mpoi = hs->pois;
  for (; mpoi && hd->poiscnt < hs->poiscnt; mpoi = mpoi->next, hd->poiscnt++)
    qt = repack_one(hd, &hd->pois, qt, mpoi, map_poi_copy, map_poi_getsize);
  if (mpoi)
    d_printf("%s:%d map_hash_copy all pois copied but: mpoi != NULL (%p) i:%d poiscnt:%d", __FILE__, __LINE__,
             (void*)mpoi, hd->poiscnt, hs->poiscnt);
  hd->status |= MHASH_CHANGED;
}

int map_hash_countways(map_hash* mh) {
  if (!mh) return -1;
  int n = 0;
  for (map_way* w = mh->ways; w; w = w->next) n++;
  if (n != mh->wayscnt) {
    d_printf("map_hash_countways: list holds %d ways, count says %d (difference %d)", n, mh->wayscnt,
             n - mh->wayscnt);
    mh->wayscnt = n;
  }
  return n;
}

int map_hash_countareas(map_hash* mh) {
  if (!mh) return -1;
  int n = 0;
  for (map_area* a = mh->areas; a; a = a->next) n++;
  return n;
}

int map_hash_getfree_size(map_hash* mh) {
  return static_cast<int>(map_rec_data(mh) + mh->datasize - mh->free);
}

char* map_hash_getfree_aligned(map_hash* mh, int align) {
  uintptr_t p = reinterpret_cast<uintptr_t>(mh->free);
  uintptr_t r = p % static_cast<uintptr_t>(align);
  if (r) mh->free += align - r;
  return mh->free;
}

void map_way_print(map_way* mw) {
  d_printf("");
  d_printf("DEBUG WAY: %lld:%d name:%s", static_cast<long long>(mw->id), mw->subid, mw->name);
  d_printf("| Points: %d @ %p   Nodes:%d @ %p", mw->p_cnt, (void*)mw->p, mw->n_cnt, (void*)mw->n);
  for (int i = 0; i < mw->p_cnt; i++) d_printf("|   %3d: %g , %g", i, mw->p[i].lon, mw->p[i].lat);
  for (int i = 0; i < mw->n_cnt; i++)
    d_printf("|   %3d to %lld:%d pnr:%d    %g , %g", i, static_cast<long long>(mw->n[i].d_id), mw->n[i].d_subid,
             mw->n[i].d_pnr, mw->n[i].d.lon, mw->n[i].d.lat);
}

void map_debug() {
  d_printf("**** Mapinformation");
  d_printf("Hash Information:");
  for (int i = 0; i < mhash_max; i++)
    if (mhash[i]) d_printf("  mhash[%d] : prt:%p", i, (void*)mhash[i]);
}
