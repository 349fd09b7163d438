// Encoding and decoding of stored blocks (layout in map/block_codec.h).
// The decoder trusts nothing it reads: the header is checked against the stored
// length before the block is allocated, every take is bounded by that length, and
// every record is checked against the room left in the block before it is written.
#include "map/block_codec.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "core/allocator.h"
#include "core/bytes.h"
#include "core/log.h"
#include "map/map_file.h"

namespace {

// Stored bytes of each record without its texts and arrays.
constexpr int WAY_FIXED = 20, AREA_FIXED = 14, PLACE_FIXED = 21, POI_FIXED = 17;
constexpr int NODE_SIZE = 26, POINT_SIZE = 8;

size_t wlen(const char* s, size_t max) { return s ? strnlen(s, max) : 0; }
size_t tlen(const char* s) { return s ? strlen(s) : 0; }

char* put_text(char* p, const char* s, size_t n) {
  if (n) memcpy(p, s, n);
  p[n] = 0;
  return p + n + 1;
}

char* put_points(char* p, const map_pos* pts, int n) {
  if (n <= 0) return p;
  if constexpr (std::endian::native == std::endian::little && sizeof(map_pos) == 8) {
    memcpy(p, pts, static_cast<size_t>(n) * 8);
    return p + static_cast<size_t>(n) * 8;
  }
  for (int i = 0; i < n; i++) p = put_f32(put_f32(p, pts[i].lon), pts[i].lat);
  return p;
}

bool name_cut_logged = false, ref_cut_logged = false;

}  // namespace

char* map_ls_hash2data(map_hash* mh, int* size) {
  // First pass: the exact size, so the buffer grows at most once per block.
  int64_t total = MAP_LSHENTRY_SIZE;
  int i = 0;
  map_way* mw = mh->ways;
  for (; mw && i < mh->wayscnt; mw = mw->next, i++)
    total += WAY_FIXED + NODE_SIZE * int64_t(mw->n_cnt) + POINT_SIZE * int64_t(mw->p_cnt) +
             wlen(mw->name, MAP_W_NAMELEN) + 1 + wlen(mw->ref, MAP_W_NAMELEN) + 1;
  i = 0;
  map_area* ma = mh->areas;
  for (; ma && i < mh->areascnt; ma = ma->next, i++) total += AREA_FIXED + POINT_SIZE * int64_t(ma->p_cnt);
  i = 0;
  map_place* mp = mh->places;
  for (; mp && i < mh->placescnt; mp = mp->next, i++)
    total += PLACE_FIXED + 5 + tlen(mp->country) + tlen(mp->state) + tlen(mp->district) + tlen(mp->name) +
             tlen(mp->postalcode);
  i = 0;
  map_poi* mpoi = mh->pois;
  for (; mpoi && i < mh->poiscnt; mpoi = mpoi->next, i++) total += POI_FIXED + 2 + tlen(mpoi->name) + tlen(mpoi->additional);
  if (total > MAP_HASH_MAXDATA) {
    d_printf("map_ls_hash2data: block %d,%d too large to store (%lld bytes)", mh->pos.ilon, mh->pos.ilat,
             static_cast<long long>(total));
    errorexit(-1);
  }

  map_ls_hashdatacheck(static_cast<int>(total));
  char* p = lshash_data + MAP_LSHENTRY_SIZE;
  map_lshentry h{};
  i = 0;
  for (mw = mh->ways; mw && i < mh->wayscnt; mw = mw->next, i++) {
    size_t nl = wlen(mw->name, MAP_W_NAMELEN), rl = wlen(mw->ref, MAP_W_NAMELEN);
    p = put_u64(p, mw->id);
    p = put_u16(p, mw->subid);
    p = put_u8(p, mw->type);
    p = put_u8(p, mw->flags);
    p = put_text(p, mw->name, nl);
    p = put_text(p, mw->ref, rl);
    p = put_u32(p, static_cast<uint32_t>(mw->n_cnt));
    p = put_u32(p, static_cast<uint32_t>(mw->p_cnt));
    for (int k = 0; k < mw->n_cnt; k++) {
      const map_waynode& n = mw->n[k];
      p = put_f32(p, n.d.lon);
      p = put_f32(p, n.d.lat);
      p = put_u64(p, n.d_id);
      p = put_u16(p, n.d_subid);
      p = put_u32(p, static_cast<uint32_t>(n.d_pnr));
      p = put_u32(p, static_cast<uint32_t>(n.pnr));
    }
    p = put_points(p, mw->p, mw->p_cnt);
    h.ccnt += static_cast<uint32_t>(nl + rl + 2);
    h.ncnt += static_cast<uint32_t>(mw->n_cnt);
    h.pcnt += static_cast<uint32_t>(mw->p_cnt);
    h.ways++;
  }
  if (mw) d_printf("%s:%d map_save_hash all ways saved but mw != NULL (%p)", __FILE__, __LINE__, (void*)mw);
  i = 0;
  for (ma = mh->areas; ma && i < mh->areascnt; ma = ma->next, i++) {
    p = put_u64(p, ma->id);
    p = put_u8(p, ma->type);
    p = put_u8(p, ma->flags);
    p = put_u32(p, static_cast<uint32_t>(ma->p_cnt));
    p = put_points(p, ma->p, ma->p_cnt);
    h.pcnt += static_cast<uint32_t>(ma->p_cnt);
    h.areas++;
  }
  if (ma) d_printf("%s:%d map_save_hash all areas saved but ma != NULL (%p)", __FILE__, __LINE__, (void*)ma);
  i = 0;
  for (mp = mh->places; mp && i < mh->placescnt; mp = mp->next, i++) {
    p = put_f32(p, mp->lon);
    p = put_f32(p, mp->lat);
    p = put_u64(p, mp->id);
    p = put_u8(p, mp->type);
    p = put_u32(p, mp->population);
    const char* texts[5] = {mp->country, mp->state, mp->district, mp->name, mp->postalcode};
    for (const char* t : texts) {
      size_t l = tlen(t);
      p = put_text(p, t, l);
      h.ccnt += static_cast<uint32_t>(l + 1);
    }
    h.places++;
  }
  if (mp) d_printf("%s:%d map_save_hash all places saved but mp != NULL (%p)", __FILE__, __LINE__, (void*)mp);
  i = 0;
  for (mpoi = mh->pois; mpoi && i < mh->poiscnt; mpoi = mpoi->next, i++) {
    p = put_f32(p, mpoi->lon);
    p = put_f32(p, mpoi->lat);
    p = put_u64(p, mpoi->id);
    p = put_u8(p, mpoi->type);
    size_t nl = tlen(mpoi->name), al = tlen(mpoi->additional);
    p = put_text(p, mpoi->name, nl);
    p = put_text(p, mpoi->additional, al);
    h.ccnt += static_cast<uint32_t>(nl + al + 2);
    h.pois++;
  }
  if (mpoi) d_printf("%s:%d map_save_hash all pois saved but mpoi != NULL (%p)", __FILE__, __LINE__, (void*)mpoi);

  char* q = lshash_data;
  q = put_u32(q, h.ways);
  q = put_u32(q, h.areas);
  q = put_u32(q, h.pois);
  q = put_u32(q, h.places);
  q = put_u32(q, h.ncnt);
  q = put_u32(q, h.pcnt);
  put_u32(q, h.ccnt);
  *size = static_cast<int>(p - lshash_data);
  return lshash_data;
}

namespace {

struct decoder {
  byte_reader r;
  map_hash* mh;
  char* end;                 // end of the block's data area
  uint32_t ncnt, pcnt, ccnt; // what the header still allows
  const char* why = nullptr;

  bool fail(const char* reason) {
    if (!why) why = reason;
    return false;
  }

  // Room for n bytes at the aligned free pointer.
  char* place(int64_t n) {
    uintptr_t f = reinterpret_cast<uintptr_t>(mh->free);
    mh->free += (MAP_REC_ALIGN - f % MAP_REC_ALIGN) % MAP_REC_ALIGN;
    char* at = mh->free;
    if (at > end || end - at < n) {
      d_printf("ERROR: map_ls_data2hash buffer overrun! memsize:%d < mh->free-mh:%lld", mh->datasize,
               static_cast<long long>(at + n - reinterpret_cast<char*>(mh)));
      fail("contents need more room than the header announces");
      return nullptr;
    }
    return at;
  }

  bool points(map_pos* dst, uint32_t n) {
    if (!r.need(static_cast<size_t>(n) * POINT_SIZE)) return fail("points run past the stored length");
    if constexpr (std::endian::native == std::endian::little && sizeof(map_pos) == 8) {
      // Stored points are the in-memory array byte for byte.
      const size_t bytes = static_cast<size_t>(n) * 8;
      memcpy(dst, r.p, bytes);
      r.p += bytes;
    } else {
      for (uint32_t i = 0; i < n; i++) {
        dst[i].lon = r.f32();
        dst[i].lat = r.f32();
      }
    }
    return true;
  }

  // Terminator of the stored text at p (p < r.end), or null. Empty texts, common
  // for refs and small ways, need no search.
  const char* find_end(const char* p) const {
    if (!*p) return p;
    return static_cast<const char*>(memchr(p, 0, static_cast<size_t>(r.end - p)));
  }

  // A stored way name or ref (length l without terminator) into its fixed field,
  // cut to 63 characters.
  static void way_text(char* dst, const char* src, size_t l, bool* logged, const char* kind) {
    if (l == 0) {
      dst[0] = 0;
      return;
    }
    if (l < MAP_W_NAMELEN - 1) {
      memcpy(dst, src, l + 1);
      return;
    }
    memcpy(dst, src, MAP_W_NAMELEN - 1);
    dst[MAP_W_NAMELEN - 1] = 0;
    if (!*logged) {
      *logged = true;
      d_printf("%s:%d ERROR in %s: i(%d) > MAP_W_NAMELEN(%d). %s:'%s'", __FILE__, __LINE__, "map_ls_data2hash",
               static_cast<int>(l + 1), MAP_W_NAMELEN, kind, dst);
    }
  }

  bool ways(uint32_t cnt) {
    map_way* tail = nullptr;
    for (uint32_t i = 0; i < cnt; i++) {
      // Measure the stored record first (texts, counts), then place it once.
      const char* p = r.p;
      if (!r.need(12 + 2 + 8)) return fail("way runs past the stored length");
      const char* name = p + 12;
      const char* z1 = find_end(name);
      if (!z1) return fail("text runs past the stored length");
      const char* ref = z1 + 1;
      const char* z2 = ref < r.end ? find_end(ref) : nullptr;
      if (!z2) return fail("text runs past the stored length");
      const char* c = z2 + 1;
      if (r.end - c < 8) return fail("way runs past the stored length");
      const uint32_t tb = static_cast<uint32_t>(c - name);
      if (tb > ccnt) return fail("more text bytes than the header counts");
      ccnt -= tb;
      const uint32_t nc = get_u32(c), pc = get_u32(c + 4);
      c += 8;
      if (nc > ncnt || pc > pcnt) return fail("more nodes or points than the header counts");
      ncnt -= nc;
      pcnt -= pc;
      if (static_cast<uint64_t>(nc) * NODE_SIZE + static_cast<uint64_t>(pc) * POINT_SIZE >
          static_cast<uint64_t>(r.end - c))
        return fail("way arrays run past the stored length");
      // Same as map_way_getsize, kept here so the loop stays inline.
      const int64_t size = int64_t(sizeof(map_way)) + int64_t(nc) * int64_t(sizeof(map_waynode)) +
                           int64_t(pc) * int64_t(sizeof(map_pos));
      auto* w = reinterpret_cast<map_way*>(place(size));
      if (!w) return false;
      w->status = 0;
      w->id = get_u64(p);
      w->subid = get_u16(p + 8);
      w->type = static_cast<uint8_t>(p[10]);
      w->flags = static_cast<uint8_t>(p[11]);
      way_text(w->name, name, static_cast<size_t>(z1 - name), &name_cut_logged, "Name");
      way_text(w->ref, ref, static_cast<size_t>(z2 - ref), &ref_cut_logged, "Ref");
      w->n_cnt = static_cast<int>(nc);
      w->p_cnt = static_cast<int>(pc);
      w->n = reinterpret_cast<map_waynode*>(map_rec_data(w));
      w->p = reinterpret_cast<map_pos*>(w->n + nc);
      for (uint32_t k = 0; k < nc; k++, c += NODE_SIZE) {
        map_waynode& n = w->n[k];
        n.d.lon = get_f32(c);
        n.d.lat = get_f32(c + 4);
        n.d_id = get_u64(c + 8);
        n.d_subid = get_u16(c + 16);
        n.d_pnr = static_cast<int>(get_u32(c + 18));
        n.pnr = static_cast<int>(get_u32(c + 22));
      }
      r.p = c;
      if (!points(w->p, pc)) return false;
      w->next = nullptr;
      (tail ? tail->next : mh->ways) = w;
      tail = w;
      mh->free += size;
    }
    return true;
  }

  bool areas(uint32_t cnt) {
    // last[t]: the last area of type t in the list so far. The list stays sorted,
    // so the last area of a type not above a new one's is last[] of the highest
    // such type present; areas of equal type keep their stored order.
    map_area* last[256] = {};
    for (uint32_t i = 0; i < cnt; i++) {
      if (!r.need(14)) return fail("area runs past the stored length");
      const char* p = r.p;
      const uint32_t pc = get_u32(p + 10);
      if (pc > pcnt) return fail("more points than the header counts");
      pcnt -= pc;
      if (static_cast<uint64_t>(pc) * POINT_SIZE > r.left() - 14) return fail("area points run past the stored length");
      const int64_t size = int64_t(sizeof(map_area)) + int64_t(pc) * int64_t(sizeof(map_pos));
      auto* a = reinterpret_cast<map_area*>(place(size));
      if (!a) return false;
      a->status = 0;
      a->id = get_u64(p);
      a->type = static_cast<uint8_t>(p[8]);
      a->flags = static_cast<uint8_t>(p[9]);
      a->p_cnt = static_cast<int>(pc);
      a->p = reinterpret_cast<map_pos*>(map_rec_data(a));
      r.p += 14;
      if (!points(a->p, pc)) return false;
      mh->free += size;
      map_area* after = nullptr;
      for (int t = a->type; t >= 0 && !after; t--) after = last[t];
      a->prev = after;
      a->next = after ? after->next : mh->areas;
      if (a->next) a->next->prev = a;
      (after ? after->next : mh->areas) = a;
      last[a->type] = a;
    }
    return true;
  }

  // Lengths (with terminators) of the next n stored texts into len[]; their sum,
  // or -1 when one runs past the stored length or the header's text count.
  int64_t texts_ahead(int n, int64_t* len) {
    const char* p = r.p;
    for (int k = 0; k < n; k++) {
      const void* z = p < r.end ? find_end(p) : nullptr;
      if (!z) return fail("text runs past the stored length"), -1;
      len[k] = static_cast<const char*>(z) + 1 - p;
      p = static_cast<const char*>(z) + 1;
    }
    int64_t total = p - r.p;
    if (total > ccnt) return fail("more text bytes than the header counts"), -1;
    return total;
  }

  // Copies n texts measured by texts_ahead to at, setting the n pointers.
  void take_texts(char* at, int n, const int64_t* len, int64_t total, char** const* dst) {
    memcpy(at, r.p, static_cast<size_t>(total));
    for (int k = 0; k < n; k++) {
      *dst[k] = at;
      at += len[k];
    }
    r.p += total;
    ccnt -= static_cast<uint32_t>(total);
  }

  bool places(uint32_t cnt) {
    map_place* tail = nullptr;
    for (uint32_t i = 0; i < cnt; i++) {
      if (!r.need(21)) return fail("place runs past the stored length");
      const char* q = r.p;
      r.p += 21;
      int64_t len[5];
      int64_t tb = texts_ahead(5, len);
      if (tb < 0) return false;
      auto* p = reinterpret_cast<map_place*>(place(int64_t(sizeof(map_place)) + tb));
      if (!p) return false;
      p->lon = get_f32(q);
      p->lat = get_f32(q + 4);
      p->id = get_u64(q + 8);
      p->type = static_cast<uint8_t>(q[16]);
      p->population = get_u32(q + 17);
      char** const dst[5] = {&p->country, &p->state, &p->district, &p->name, &p->postalcode};
      take_texts(map_rec_data(p), 5, len, tb, dst);
      p->next = nullptr;
      (tail ? tail->next : mh->places) = p;
      tail = p;
      mh->free = map_rec_data(p) + tb;
    }
    return true;
  }

  bool pois(uint32_t cnt) {
    map_poi* tail = nullptr;
    for (uint32_t i = 0; i < cnt; i++) {
      if (!r.need(17)) return fail("poi runs past the stored length");
      const char* q = r.p;
      r.p += 17;
      int64_t len[2];
      int64_t tb = texts_ahead(2, len);
      if (tb < 0) return false;
      auto* p = reinterpret_cast<map_poi*>(place(int64_t(sizeof(map_poi)) + tb));
      if (!p) return false;
      p->lon = get_f32(q);
      p->lat = get_f32(q + 4);
      p->id = get_u64(q + 8);
      p->type = static_cast<uint8_t>(q[16]);
      char** const dst[2] = {&p->name, &p->additional};
      take_texts(map_rec_data(p), 2, len, tb, dst);
      p->next = nullptr;
      (tail ? tail->next : mh->pois) = p;
      tail = p;
      mh->free = map_rec_data(p) + tb;
    }
    return true;
  }
};

}  // namespace

map_hash* map_ls_data2hash(const char* data, int size) {
  if (!data || size < MAP_LSHENTRY_SIZE) {
    d_printf("map_ls_data2hash: damaged block: %d bytes, shorter than its header", size);
    return nullptr;
  }
  map_lshentry h;
  h.ways = get_u32(data);
  h.areas = get_u32(data + 4);
  h.pois = get_u32(data + 8);
  h.places = get_u32(data + 12);
  h.ncnt = get_u32(data + 16);
  h.pcnt = get_u32(data + 20);
  h.ccnt = get_u32(data + 24);
  // The smallest stored form of what the header announces must fit the length;
  // this also bounds every count before anything is sized from it.
  int64_t body = size - MAP_LSHENTRY_SIZE;
  int64_t least = int64_t(WAY_FIXED + 2) * h.ways + int64_t(AREA_FIXED) * h.areas + int64_t(PLACE_FIXED + 5) * h.places +
                  int64_t(POI_FIXED + 2) * h.pois + int64_t(NODE_SIZE) * h.ncnt + int64_t(POINT_SIZE) * h.pcnt;
  if (least > body || h.ccnt > body) {
    d_printf("map_ls_data2hash: damaged block: header (ways %u areas %u pois %u places %u nodes %u points %u "
             "text %u) does not fit %d bytes",
             h.ways, h.areas, h.pois, h.places, h.ncnt, h.pcnt, h.ccnt, size);
    return nullptr;
  }
  int memsize = map_hash_calc_size(static_cast<int>(h.ways), static_cast<int>(h.areas), static_cast<int>(h.pois),
                                   static_cast<int>(h.places), static_cast<int>(h.pcnt), static_cast<int>(h.ncnt),
                                   static_cast<int>(h.ccnt));
  if (memsize < 0) {
    d_printf("map_ls_data2hash: damaged block: %d bytes announce a block too large to hold", size);
    return nullptr;
  }
  map_hash* mh = map_hash_alloc(memsize);
  if (!mh) return nullptr;
  mh->wayscnt = static_cast<int>(h.ways);
  mh->areascnt = static_cast<int>(h.areas);
  mh->poiscnt = static_cast<int>(h.pois);
  mh->placescnt = static_cast<int>(h.places);

  decoder d{{data + MAP_LSHENTRY_SIZE, data + size}, mh, map_rec_data(mh) + memsize, h.ncnt, h.pcnt, h.ccnt};
  bool ok = d.ways(h.ways) && d.areas(h.areas) && d.places(h.places) && d.pois(h.pois);
  if (ok && !d.r.ok) ok = d.fail("record runs past the stored length");
  if (ok && d.r.left()) ok = d.fail("bytes left over behind the last record");
  if (!ok) {
    d_printf("map_ls_data2hash: damaged block: %s (%d bytes)", d.why, size);
    ml_free(mh);
    return nullptr;
  }
  mh->pos = {0, 0};
  mh->status &= ~MHASH_CHANGED;
  return mh;
}
