// Encoding and decoding of stored blocks (layout in map/block_codec.h).
// The decoder trusts nothing it reads: the header is checked against the stored
// length before the block is allocated, every take is bounded by that length, and
// every record is checked against the room left in the block before it is written.
#include "map/block_codec.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/allocator.h"
#include "core/bytes.h"
#include "core/log.h"
#include "map/map_file.h"

namespace {

// Stored bytes of each record without its texts and arrays. A way's fixed part is
// split by its texts: id, subid, type and flags before them, n_cnt and p_cnt behind.
constexpr int WAY_HEAD = 8 + 2 + 1 + 1, WAY_COUNTS = 4 + 4;
constexpr int WAY_FIXED = WAY_HEAD + WAY_COUNTS, AREA_FIXED = 14, PLACE_FIXED = 21, POI_FIXED = 17;
constexpr int NODE_SIZE = 26, POINT_SIZE = 8;
// The smallest stored record of each kind with texts: all of them empty, one
// terminator each (a way has 2, a place 5, a POI 2).
constexpr int WAY_LEAST = WAY_FIXED + 2, PLACE_LEAST = PLACE_FIXED + 5, POI_LEAST = POI_FIXED + 2;
static_assert(WAY_FIXED == 20);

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

namespace {

// The exact stored size of the records the block's counts take, so the buffer
// grows at most once per block.
int64_t stored_size(map_hash* mh) {
  int64_t total = MAP_LSHENTRY_SIZE;
  int i = 0;
  for (map_way* mw = mh->ways; mw && i < mh->wayscnt; mw = mw->next, i++)
    total += WAY_FIXED + NODE_SIZE * int64_t(mw->n_cnt) + POINT_SIZE * int64_t(mw->p_cnt) +
             wlen(mw->name, MAP_W_NAMELEN) + 1 + wlen(mw->ref, MAP_W_NAMELEN) + 1;
  i = 0;
  for (map_area* ma = mh->areas; ma && i < mh->areascnt; ma = ma->next, i++)
    total += AREA_FIXED + POINT_SIZE * int64_t(ma->p_cnt);
  i = 0;
  for (map_place* mp = mh->places; mp && i < mh->placescnt; mp = mp->next, i++)
    total += PLACE_FIXED + 5 + tlen(mp->country) + tlen(mp->state) + tlen(mp->district) + tlen(mp->name) +
             tlen(mp->postalcode);
  i = 0;
  for (map_poi* mpoi = mh->pois; mpoi && i < mh->poiscnt; mpoi = mpoi->next, i++)
    total += POI_FIXED + 2 + tlen(mpoi->name) + tlen(mpoi->additional);
  return total;
}

char* put_ways(char* p, map_hash* mh, map_lshentry* h) {
  int i = 0;
  map_way* mw = mh->ways;
  for (; mw && i < mh->wayscnt; mw = mw->next, i++) {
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
    h->ccnt += static_cast<uint32_t>(nl + rl + 2);
    h->ncnt += static_cast<uint32_t>(mw->n_cnt);
    h->pcnt += static_cast<uint32_t>(mw->p_cnt);
    h->ways++;
  }
  if (mw) d_printf("%s:%d map_save_hash all ways saved but mw != NULL (%p)", __FILE__, __LINE__, (void*)mw);
  return p;
}

char* put_areas(char* p, map_hash* mh, map_lshentry* h) {
  int i = 0;
  map_area* ma = mh->areas;
  for (; ma && i < mh->areascnt; ma = ma->next, i++) {
    p = put_u64(p, ma->id);
    p = put_u8(p, ma->type);
    p = put_u8(p, ma->flags);
    p = put_u32(p, static_cast<uint32_t>(ma->p_cnt));
    p = put_points(p, ma->p, ma->p_cnt);
    h->pcnt += static_cast<uint32_t>(ma->p_cnt);
    h->areas++;
  }
  if (ma) d_printf("%s:%d map_save_hash all areas saved but ma != NULL (%p)", __FILE__, __LINE__, (void*)ma);
  return p;
}

char* put_places(char* p, map_hash* mh, map_lshentry* h) {
  int i = 0;
  map_place* mp = mh->places;
  for (; mp && i < mh->placescnt; mp = mp->next, i++) {
    p = put_f32(p, mp->lon);
    p = put_f32(p, mp->lat);
    p = put_u64(p, mp->id);
    p = put_u8(p, mp->type);
    p = put_u32(p, mp->population);
    const char* texts[5] = {mp->country, mp->state, mp->district, mp->name, mp->postalcode};
    for (const char* t : texts) {
      size_t l = tlen(t);
      p = put_text(p, t, l);
      h->ccnt += static_cast<uint32_t>(l + 1);
    }
    h->places++;
  }
  if (mp) d_printf("%s:%d map_save_hash all places saved but mp != NULL (%p)", __FILE__, __LINE__, (void*)mp);
  return p;
}

char* put_pois(char* p, map_hash* mh, map_lshentry* h) {
  int i = 0;
  map_poi* mpoi = mh->pois;
  for (; mpoi && i < mh->poiscnt; mpoi = mpoi->next, i++) {
    p = put_f32(p, mpoi->lon);
    p = put_f32(p, mpoi->lat);
    p = put_u64(p, mpoi->id);
    p = put_u8(p, mpoi->type);
    size_t nl = tlen(mpoi->name), al = tlen(mpoi->additional);
    p = put_text(p, mpoi->name, nl);
    p = put_text(p, mpoi->additional, al);
    h->ccnt += static_cast<uint32_t>(nl + al + 2);
    h->pois++;
  }
  if (mpoi) d_printf("%s:%d map_save_hash all pois saved but mpoi != NULL (%p)", __FILE__, __LINE__, (void*)mpoi);
  return p;
}

}  // namespace

char* map_ls_hash2data(map_hash* mh, int* size) {
  int64_t total = stored_size(mh);
  if (total > MAP_HASH_MAXDATA) {
    d_printf("map_ls_hash2data: block %d,%d too large to store (%lld bytes)", mh->pos.ilon, mh->pos.ilat,
             static_cast<long long>(total));
    errorexit(-1);
  }
  map_ls_hashdatacheck(static_cast<int>(total));
  map_lshentry h{};
  char* p = put_ways(lshash_data + MAP_LSHENTRY_SIZE, mh, &h);
  p = put_areas(p, mh, &h);
  p = put_places(p, mh, &h);
  p = put_pois(p, mh, &h);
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

  static constexpr const char* OVERRUN = "contents need more room than the header announces";

  void overrun(const char* at, int64_t n) const {
    d_printf("ERROR: map_ls_data2hash buffer overrun! memsize:%d < mh->free-mh:%lld", mh->datasize,
             static_cast<long long>(at + n - reinterpret_cast<const char*>(mh)));
  }

  // Room for n bytes at the aligned free pointer.
  char* place(int64_t n) {
    uintptr_t f = reinterpret_cast<uintptr_t>(mh->free);
    mh->free += (MAP_REC_ALIGN - f % MAP_REC_ALIGN) % MAP_REC_ALIGN;
    char* at = mh->free;
    if (at > end || end - at < n) {
      overrun(at, n);
      fail(OVERRUN);
      return nullptr;
    }
    return at;
  }

  // Terminator of the stored text at p (p < end), or null. Empty texts, common
  // for refs and small ways, need no search.
  static const char* find_end(const char* p, const char* end) {
    if (!*p) return p;
    return static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
  }
  const char* find_end(const char* p) const { return find_end(p, r.end); }

  // The terminators of a way's name and ref from one 32-byte look, when both lie
  // inside it (most street names do). Two dependent searches otherwise make every
  // way wait for the first before the second can start. Leaves what it did not
  // find null; never reads past end.
  static void two_ends(const char* p, const char* end, const char** z1, const char** z2) {
#if defined(__SSE2__)
    if (end - p < 32) return;
    const __m128i zero = _mm_setzero_si128();
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) |
                 (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << 16);
    if (!m) return;
    *z1 = p + std::countr_zero(m);
    m &= m - 1;
    if (m) *z2 = p + std::countr_zero(m);
#else
    (void)p, (void)end, (void)z1, (void)z2;
#endif
  }

  // A stored way name or ref (length l without terminator) into its fixed field,
  // cut to 63 characters. Only the text and its terminator are written.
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

  // Nodes are stored as lon, lat, d_id, d_subid, d_pnr, pnr (26 bytes).
  static void take_nodes(map_waynode* dst, const char* c, uint32_t n) {
    if constexpr (std::endian::native == std::endian::little && offsetof(map_waynode, pnr) == 0 &&
                  offsetof(map_waynode, d) == 4 && offsetof(map_waynode, d_id) == 16 &&
                  offsetof(map_waynode, d_subid) == 24 && offsetof(map_waynode, d_pnr) == 28 &&
                  sizeof(map_waynode) == 32) {
      // Four 8-byte stores per node instead of six; the padding gets zeros.
      for (uint32_t k = 0; k < n; k++, c += NODE_SIZE) {
        uint64_t pos, id, w0, w1, w3;
        uint32_t pnr, d_pnr;
        uint16_t subid;
        memcpy(&pos, c, 8);
        memcpy(&id, c + 8, 8);
        memcpy(&subid, c + 16, 2);
        memcpy(&d_pnr, c + 18, 4);
        memcpy(&pnr, c + 22, 4);
        w0 = uint64_t(pnr) | pos << 32;
        w1 = pos >> 32;
        w3 = uint64_t(subid) | uint64_t(d_pnr) << 32;
        char* o = reinterpret_cast<char*>(dst + k);
        memcpy(o, &w0, 8);
        memcpy(o + 8, &w1, 8);
        memcpy(o + 16, &id, 8);
        memcpy(o + 24, &w3, 8);
      }
      return;
    }
    for (uint32_t k = 0; k < n; k++, c += NODE_SIZE) {
      map_waynode& nd = dst[k];
      nd.d.lon = get_f32(c);
      nd.d.lat = get_f32(c + 4);
      nd.d_id = get_u64(c + 8);
      nd.d_subid = get_u16(c + 16);
      nd.d_pnr = static_cast<int>(get_u32(c + 18));
      nd.pnr = static_cast<int>(get_u32(c + 22));
    }
  }

  static void take_points(map_pos* dst, const char* c, uint32_t n) {
    if constexpr (std::endian::native == std::endian::little && sizeof(map_pos) == 8) {
      // Stored points are the in-memory array byte for byte.
      memcpy(dst, c, static_cast<size_t>(n) * 8);
    } else {
      for (uint32_t i = 0; i < n; i++, c += 8) dst[i] = {get_f32(c), get_f32(c + 4)};
    }
  }

  bool ways(uint32_t cnt) {
    // Each way starts where the previous one's texts and arrays end, so the loop
    // is one chain of dependent loads. The cursor, the free pointer and the
    // header's allowances are locals, which the compiler may keep in registers
    // across the memcpy calls; the decoder and the block get them back at the end.
    const char* s = r.p;
    const char* const se = r.end;
    char* fp = mh->free;
    uint32_t nleft = ncnt, pleft = pcnt, cleft = ccnt;
    map_way* tail = nullptr;
    const char* bad = nullptr;
    for (uint32_t i = 0; i < cnt; i++) {
      // Measure the stored record first (texts, counts), then place it once.
      if (se - s < WAY_LEAST) { bad = "way runs past the stored length"; break; }
      const char* name = s + WAY_HEAD;
      const char* z1 = nullptr;
      const char* z2 = nullptr;
      two_ends(name, se, &z1, &z2);
      if (!z1) z1 = find_end(name, se);
      const char* ref = z1 ? z1 + 1 : nullptr;
      if (!z2) z2 = ref && ref < se ? find_end(ref, se) : nullptr;
      if (!z2) { bad = "text runs past the stored length"; break; }
      const char* c = z2 + 1;
      if (se - c < WAY_COUNTS) { bad = "way runs past the stored length"; break; }
      const uint32_t tb = static_cast<uint32_t>(c - name);
      if (tb > cleft) { bad = "more text bytes than the header counts"; break; }
      const uint32_t nc = get_u32(c), pc = get_u32(c + 4);
      c += WAY_COUNTS;
      if (nc > nleft || pc > pleft) { bad = "more nodes or points than the header counts"; break; }
      if (static_cast<uint64_t>(nc) * NODE_SIZE + static_cast<uint64_t>(pc) * POINT_SIZE >
          static_cast<uint64_t>(se - c)) {
        bad = "way arrays run past the stored length";
        break;
      }
      cleft -= tb;
      nleft -= nc;
      pleft -= pc;
      const int64_t size = map_way_recsize(pc, nc);
      fp += (MAP_REC_ALIGN - reinterpret_cast<uintptr_t>(fp) % MAP_REC_ALIGN) % MAP_REC_ALIGN;
      if (fp > end || end - fp < size) {
        overrun(fp, size);
        bad = OVERRUN;
        break;
      }
      auto* w = reinterpret_cast<map_way*>(fp);
      w->status = 0;
      w->id = get_u64(s);
      w->subid = get_u16(s + 8);
      w->type = static_cast<uint8_t>(s[10]);
      w->flags = static_cast<uint8_t>(s[11]);
      way_text(w->name, name, static_cast<size_t>(z1 - name), &name_cut_logged, "Name");
      way_text(w->ref, ref, static_cast<size_t>(z2 - ref), &ref_cut_logged, "Ref");
      w->n_cnt = static_cast<int>(nc);
      w->p_cnt = static_cast<int>(pc);
      w->n = reinterpret_cast<map_waynode*>(map_rec_data(w));
      w->p = reinterpret_cast<map_pos*>(w->n + nc);
      take_nodes(w->n, c, nc);
      c += size_t(nc) * NODE_SIZE;
      take_points(w->p, c, pc);
      s = c + size_t(pc) * POINT_SIZE;
      w->next = nullptr;
      (tail ? tail->next : mh->ways) = w;
      tail = w;
      fp += size;
    }
    r.p = s;
    mh->free = fp;
    ncnt = nleft;
    pcnt = pleft;
    ccnt = cleft;
    return bad ? fail(bad) : true;
  }

  bool areas(uint32_t cnt) {
    // The list is ordered by type, equal types in stored order: each area is
    // appended to the run of its type, and the runs are joined in type order at
    // the end. Appending touches no earlier area but the run's tail.
    map_area* head[256] = {};
    map_area* tail[256] = {};
    uint64_t present[4] = {};
    const char* s = r.p;
    const char* const se = r.end;
    char* fp = mh->free;
    uint32_t pleft = pcnt;
    const char* bad = nullptr;
    for (uint32_t i = 0; i < cnt; i++) {
      if (se - s < AREA_FIXED) { bad = "area runs past the stored length"; break; }
      const uint32_t pc = get_u32(s + 10);
      if (pc > pleft) { bad = "more points than the header counts"; break; }
      if (static_cast<uint64_t>(pc) * POINT_SIZE > static_cast<uint64_t>(se - s - AREA_FIXED)) {
        bad = "area points run past the stored length";
        break;
      }
      pleft -= pc;
      const int64_t size = map_area_recsize(pc);
      fp += (MAP_REC_ALIGN - reinterpret_cast<uintptr_t>(fp) % MAP_REC_ALIGN) % MAP_REC_ALIGN;
      if (fp > end || end - fp < size) {
        overrun(fp, size);
        bad = OVERRUN;
        break;
      }
      auto* a = reinterpret_cast<map_area*>(fp);
      const uint8_t t = static_cast<uint8_t>(s[8]);
      a->status = 0;
      a->id = get_u64(s);
      a->type = t;
      a->flags = static_cast<uint8_t>(s[9]);
      a->p_cnt = static_cast<int>(pc);
      a->p = reinterpret_cast<map_pos*>(map_rec_data(a));
      take_points(a->p, s + AREA_FIXED, pc);
      s += AREA_FIXED + size_t(pc) * POINT_SIZE;
      fp += size;
      a->next = nullptr;
      a->prev = tail[t];
      (tail[t] ? tail[t]->next : head[t]) = a;
      tail[t] = a;
      present[t >> 6] |= uint64_t(1) << (t & 63);
    }
    r.p = s;
    mh->free = fp;
    pcnt = pleft;
    if (bad) return fail(bad);
    map_area* last = nullptr;
    for (int k = 0; k < 4; k++) {
      for (uint64_t m = present[k]; m; m &= m - 1) {
        const int t = k * 64 + std::countr_zero(m);
        head[t]->prev = last;
        (last ? last->next : mh->areas) = head[t];
        last = tail[t];
      }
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
      if (!r.need(PLACE_FIXED)) return fail("place runs past the stored length");
      const char* q = r.p;
      r.p += PLACE_FIXED;
      int64_t len[5];
      int64_t tb = texts_ahead(5, len);
      if (tb < 0) return false;
      auto* p = reinterpret_cast<map_place*>(place(map_place_recsize(tb)));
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
      if (!r.need(POI_FIXED)) return fail("poi runs past the stored length");
      const char* q = r.p;
      r.p += POI_FIXED;
      int64_t len[2];
      int64_t tb = texts_ahead(2, len);
      if (tb < 0) return false;
      auto* p = reinterpret_cast<map_poi*>(place(map_poi_recsize(tb)));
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
  int64_t least = int64_t(WAY_LEAST) * h.ways + int64_t(AREA_FIXED) * h.areas + int64_t(PLACE_LEAST) * h.places +
                  int64_t(POI_LEAST) * h.pois + int64_t(NODE_SIZE) * h.ncnt + int64_t(POINT_SIZE) * h.pcnt;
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
