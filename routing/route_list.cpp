// Work lists and reference groups of the route search. Lists are plain arrays of
// items moved with block copies; every array comes from the tracked allocator.
#include "routing/route_list.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/allocator.h"
#include "core/log.h"

// Holds the containers of a routing run: item lists, a record of hops, a hash table of places and
// the road groups by reference name. Items leave a list at its back through rtl_pop, so the kind
// of push decides the order of the search: front, back or by priority. rtl_addsorted, rtl_locate
// and rtl_replace search by bisection and need priorities that never rise from front to back;
// other pushes on such a list must keep that order. The list calls do not touch the place table,
// so a caller that moves an item records it with rtp_set.
rtdata* route = nullptr;

namespace {

// Room for one more item: lists grow by RTL_GROW when cnt + 1 reaches max.
void rtl_make_room(rtwaylist* rtl) {
  if (rtl->cnt + 1 >= rtl->max) rtl_realloc(rtl, rtl->max + RTL_GROW);
}

// Valid for at from 0 to cnt. The item is read after the array may have moved and its tail has
// shifted, so rtw must not point into the same list.
void rtl_insert(rtwaylist* rtl, int at, const rtway* rtw) {
  rtl_make_room(rtl);
  memmove(&rtl->array[at + 1], &rtl->array[at], sizeof(rtway) * static_cast<size_t>(rtl->cnt - at));
  rtl->array[at] = *rtw;
  rtl->cnt++;
}

}  // namespace

// Creates the state for a null rt, otherwise resizes the given one; a list longer than its new
// capacity loses its last items. The route list is not sized here and starts without an array.
rtdata* route_alloc(rtdata* rt, int max, int stmax) {
  if (!rt) {
    d_printf("route alloc: new alloc");
    rt = static_cast<rtdata*>(ml_malloc(sizeof(rtdata)));
    memset(rt, 0, sizeof *rt);  // no arrays, capacity 0, pos (0, 0), ROUTING_NONE
    ml_addinfo(rt, "route");
  }
  if (rt->reflist.max < RTREF_GROW) rtrlrefs_alloc(&rt->reflist, RTREF_GROW);
  rtl_realloc(&rt->ways, max);
  rtl_realloc(&rt->stack1, stmax);
  rtl_realloc(&rt->stack2, stmax);
  rtl_realloc(&rt->stack3, stmax);
  return rt;
}

// Releases the arrays before the structure that holds their pointers. The global route is not
// reset here, so a caller that frees the state it points to has to clear it.
void route_free(rtdata* rt) {
  if (!rt) return;
  d_printf("route free: %p", static_cast<void*>(rt));
  rtrlrefs_alloc(&rt->reflist, 0);
  for (rtwaylist* l : {&rt->ways, &rt->stack1, &rt->stack2, &rt->stack3, &rt->route}) rtl_realloc(l, 0);
  ml_free(rt->hops.array);
  rtp_clear(&rt->places, 1);
  ml_free(rt->path.p);
  ml_free(rt->path.dist);
  ml_free(rt->path.time);
  ml_free(rt->path.item);
  ml_free(rt);
}

namespace {

rtway* rtl_alloc(rtway* base, int items) {
  auto* a = static_cast<rtway*>(ml_realloc(base, static_cast<int>(sizeof(rtway)) * items));
  if (!a) {
    d_printf("%s:%d (%s) ptr == %p", "routing", __LINE__, "rtl_realloc", static_cast<void*>(a));
    errorexit(-1);
  }
  return a;
}

// Free items in front of the list for the next pushes at its front: as many as it
// holds (at least RTL_GROW), so that pushing n items at the front moves O(n) items.
void rtl_make_front_room(rtwaylist* rtl) {
  const int room = rtl->cnt > RTL_GROW ? rtl->cnt : RTL_GROW;
  rtway* a = rtl_alloc(nullptr, room + rtl->max);
  if (rtl->cnt) memcpy(a + room, rtl->array, sizeof(rtway) * static_cast<size_t>(rtl->cnt));
  // The allocation starts room items before array, and only that start may go to the allocator.
  ml_free(rtl->array ? rtl->array - rtl->room : nullptr);
  rtl->array = a + room;
  rtl->room = room;
}

}  // namespace

// Sets the capacity counted from array; free room in front comes on top and is kept. A max of 0 or
// less frees the block, and a max below cnt drops the items at the back, which rtl_pop would have
// handed out first.
int rtl_realloc(rtwaylist* rtl, int max) {
  d_printf("realloc: %p, size:%d neu:%d", static_cast<void*>(rtl->array), rtl->max, max);
  if (max <= 0) {
    ml_free(rtl->array ? rtl->array - rtl->room : nullptr);
    rtl->array = nullptr;
    rtl->room = 0;
    max = 0;
  } else {
    rtl->array = rtl_alloc(rtl->array ? rtl->array - rtl->room : nullptr, rtl->room + max) + rtl->room;
  }
  rtl->max = max;
  if (rtl->cnt > max) rtl->cnt = max;
  return 1;
}

int rtl_fifo_push(rtwaylist* stack, const rtway* rtw) {
  // The list's order with nothing moved: the free room in front takes the item.
  rtl_make_room(stack);
  // Comes after rtl_make_room, since the new block is sized from the capacity set there.
  if (!stack->room) rtl_make_front_room(stack);
  stack->array--;
  stack->room--;
  stack->array[0] = *rtw;
  stack->cnt++;
  return 1;
}

// Appends at the end that rtl_pop takes from, so the newest item comes out first.
int rtl_lifo_push(rtwaylist* stack, const rtway* rtw) {
  rtl_insert(stack, stack->cnt, rtw);
  return 1;
}

// On an empty list it returns 0 and leaves *rtw untouched. The capacity stays for later pushes.
int rtl_pop(rtwaylist* stack, rtway* rtw) {
  if (stack->cnt <= 0) {
    d_printf("ERROR: rtl_pop() cnt==0");
    return 0;
  }
  *rtw = stack->array[--stack->cnt];
  return 1;
}

namespace {

// The first index whose priority is strictly smaller than p, in a list that keeps
// non-increasing priorities (a binary search gives what the scan from the front gives).
int rtl_sorted_place(const rtwaylist* rtl, float p) {
  // With priorities 9 7 7 3 and p = 7, mid 2 moves lo to 3, then mid 3 moves hi to 3: the place is
  // behind the equal ones.
  int lo = 0, hi = rtl->cnt;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (rtl->array[mid].priority < p)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

}  // namespace

// The smallest priority sits at the back and is popped first; among equal ones the item added last
// is popped first.
int rtl_addsorted(rtwaylist* rtl, const rtway* rtw) {
  rtl_insert(rtl, rtl_sorted_place(rtl, rtw->priority), rtw);
  return 1;
}

// Walks back through the run of equal priorities only, so rtw must carry the priority the item was
// stored with; with another one the result is -1 even if the item is listed.
int rtl_locate(const rtwaylist* rtl, const rtway* rtw) {
  const int64_t key = rtp_key(rtw);
  for (int i = rtl_sorted_place(rtl, rtw->priority) - 1; i >= 0 && !(rtl->array[i].priority > rtw->priority); i--) {
    const rtway& a = rtl->array[i];
    if (a.way.id == rtw->way.id && a.way.sid == rtw->way.sid && rtp_key(&a) == key) return i;
  }
  return -1;
}

int rtl_find(const rtwaylist* rtl, const rtwayid* id) {
  for (int i = rtl->cnt - 1; i >= 0; i--)
    if (rtl->array[i].way.id == id->id && rtl->array[i].way.sid == id->sid) return i;
  return -1;
}

// An index outside the list is ignored, so the -1 of a failed search can be passed on directly.
void rtl_delete(rtwaylist* rtl, int nr) {
  if (nr < 0 || nr >= rtl->cnt) return;
  memmove(&rtl->array[nr], &rtl->array[nr + 1], sizeof(rtway) * static_cast<size_t>(rtl->cnt - nr - 1));
  rtl->cnt--;
}

int rtl_replace(rtwaylist* rtl, int nr, const rtway* rtw) {
  if (nr < 0 || nr >= rtl->cnt) return rtl_addsorted(rtl, rtw);
  // The place rtl_addsorted finds in the list without item nr, counted in that list.
  int at = rtl_sorted_place(rtl, rtw->priority);
  // Priorities 9 7 5 3 with item 1 changed to 4: the search gives 3, less the removed item 2. Only
  // the 5 moves, and the list becomes 9 5 4 3.
  if (at > nr) at--;
  // The room check of the insert, on the list one item shorter.
  if (rtl->cnt >= rtl->max) rtl_realloc(rtl, rtl->max + RTL_GROW);
  rtway* a = rtl->array;
  if (at <= nr)
    memmove(&a[at + 1], &a[at], sizeof(rtway) * static_cast<size_t>(nr - at));
  else
    memmove(&a[nr], &a[nr + 1], sizeof(rtway) * static_cast<size_t>(at - nr));
  a[at] = *rtw;
  return 1;
}

void rtl_debug(const rtwaylist* rtl) {
  d_printf("debug rtwaylist:");
  d_printf("================");
  for (int i = 0; i < rtl->cnt; i++)
    d_printf("  %-4d: %lld:%d", i, static_cast<long long>(rtl->array[i].way.id), rtl->array[i].way.sid);
}

// Returns the index of the new hop. Growing may move the array, so keep indices rather than
// pointers.
int rth_push(rthoplist* hops, const rtway* rtw) {
  if (hops->cnt >= hops->max) {
    hops->max += RTL_GROW;
    hops->array = static_cast<rthop*>(ml_realloc(hops->array, static_cast<int>(sizeof(rthop)) * hops->max));
  }
  hops->array[hops->cnt] = rthop{rtw->way, rtw->pos, rtw->pnr, rtw->dist2dest, rtw->from, rtw->from_pnr, rtw->time2dest};
  return hops->cnt++;
}

int rth_find(const rthoplist* hops, const rtwayid* id) {
  for (int i = hops->cnt - 1; i >= 0; i--)
    if (hops->array[i].way.id == id->id && hops->array[i].way.sid == id->sid) return i;
  return -1;
}

namespace {

// The shifts fold high bits into the low ones, the only ones the table's mask looks at.
size_t rtp_hash(uint64_t id, uint16_t sid, int64_t pnr) {
  uint64_t x = id * 0x9e3779b97f4a7c15ull ^ (uint64_t{sid} << 48 | sid) ^ (static_cast<uint64_t>(pnr) * 0xff51afd7ed558ccdull);
  x ^= x >> 29;
  x *= 0xbf58476d1ce4e5b9ull;
  return static_cast<size_t>(x ^ (x >> 32));
}

// The capacity doubles from 1024 and so stays a power of two, which the mask in rtp_get needs.
void rtp_grow(rtplaces* t) {
  rtplace* old = t->entries;
  int oldcap = t->cap;
  t->cap = oldcap ? oldcap * 2 : 1024;
  t->entries = static_cast<rtplace*>(ml_malloc(static_cast<int>(sizeof(rtplace)) * t->cap));
  memset(t->entries, 0, sizeof(rtplace) * static_cast<size_t>(t->cap));
  t->cnt = 0;
  // A slot depends on the capacity, so entries are placed anew instead of copied. The doubled
  // table has space for them, so rtp_get does not grow again here.
  for (int i = 0; i < oldcap; i++)
    if (old[i].used) *rtp_get(t, old[i].id, old[i].sid, old[i].pnr, 1) = old[i];
  ml_free(old);
}

}  // namespace

// Linear probing, ended by the key or a free slot. The table is at most half full (512 of 1024),
// so a free slot exists. Clearing a single entry would cut the chains that run across it. A
// returned pointer holds until the next call with add, which may move the table.
rtplace* rtp_get(rtplaces* t, uint64_t id, uint16_t sid, int64_t pnr, int add) {
  if (add && (t->cnt + 1) * 2 > t->cap) rtp_grow(t);
  if (!t->cap) return nullptr;
  const size_t mask = static_cast<size_t>(t->cap) - 1;
  for (size_t i = rtp_hash(id, sid, pnr) & mask;; i = (i + 1) & mask) {
    rtplace& e = t->entries[i];
    if (!e.used) {
      if (!add) return nullptr;
      e = rtplace{};
      e.id = id;
      e.sid = sid;
      e.pnr = pnr;
      e.used = 1;
      e.list = RTL_NONE;
      t->cnt++;
      return &e;
    }
    if (e.id == id && e.sid == sid && e.pnr == pnr) return &e;
  }
}

void rtp_set(rtplaces* t, const rtway* rtw, int list) {
  rtplace* e = rtp_get(t, rtw->way.id, rtw->way.sid, rtp_key(rtw), 1);
  e->list = static_cast<uint8_t>(list);
  e->step = rtw->step;
  e->dist2dest = rtw->dist2dest;
  e->priority = rtw->priority;
  e->time2dest = rtw->time2dest;
}

// Without release the capacity is kept for the next search, and zeroed used marks make the table
// empty.
void rtp_clear(rtplaces* t, int release) {
  if (release) {
    ml_free(t->entries);
    *t = rtplaces{};
  } else if (t->entries) {
    memset(t->entries, 0, sizeof(rtplace) * static_cast<size_t>(t->cap));
    t->cnt = 0;
  }
}

// A count of 0 frees the groups with their arrays; any other count can only enlarge the list.
void rtrlrefs_alloc(rtreflist* rtrl, int cnt) {
  if (!rtrl) return;
  if (cnt == 0) {
    for (int i = 0; i < rtrl->max; i++) rtrefways_realloc(&rtrl->refs[i], 0);
    ml_free(rtrl->refs);
    rtrl->refs = nullptr;
    rtrl->cnt = rtrl->max = 0;
    return;
  }
  if (rtrl->max >= cnt) return;
  rtrl->refs = static_cast<rtref*>(ml_realloc(rtrl->refs, static_cast<int>(sizeof(rtref)) * cnt));
  // Blank slots let the release loop run up to max, past the groups in use.
  for (int i = rtrl->cnt; i < cnt; i++) rtrl->refs[i] = rtref{};
  rtrl->max = cnt;
}

void rtrefways_realloc(rtref* ref, int cnt) {
  if (cnt == 0) {
    ml_free(ref->ways);
    ref->ways = nullptr;
    ref->cnt = ref->max = 0;
    return;
  }
  if (cnt < ref->max) return;
  ref->ways = static_cast<rtrefway*>(ml_realloc(ref->ways, static_cast<int>(sizeof(rtrefway)) * cnt));
  ref->max = cnt;
}

// Splits the reference at semicolons and drops blanks: "A 7; B 3" enters the way under "A7" and
// "B3". Empty parts are skipped.
void rtrl_addway(rtreflist* rtrl, const map_way* mw) {
  char name[RTREF_NAMELEN];
  int len = 0;
  for (int i = 0; i < MAP_W_NAMELEN && mw->ref[i]; i++) {
    if (len >= RTREF_NAMELEN - 1) {
      d_printf("%s:%d (%s) something went very wrong", "routing", __LINE__, "rtrl_addway");
      return;
    }
    char c = mw->ref[i];
    if (c == ' ') continue;
    if (c == ';') {
      name[len] = 0;
      if (len) rtrl_addwayname(rtrl, mw, name);
      len = 0;
      continue;
    }
    name[len++] = c;
  }
  name[len] = 0;
  if (len) rtrl_addwayname(rtrl, mw, name);
}

void rtrl_addwayname(rtreflist* rtrl, const map_way* mw, const char* name) {
  rtref* g = nullptr;
  for (int i = rtrl->cnt - 1; i >= 0 && !g; i--)
    if (!strcmp(rtrl->refs[i].refname, name)) g = &rtrl->refs[i];
  if (!g) {
    if (rtrl->cnt >= rtrl->max || !rtrl->refs) rtrlrefs_alloc(rtrl, rtrl->max + RTREF_GROW);
    // Taken after the growth, which may have moved the groups.
    g = &rtrl->refs[rtrl->cnt++];
    snprintf(g->refname, sizeof g->refname, "%s", name);
  }

  int nr = -1;
  for (int i = 0; i < g->cnt; i++) {
    const rtrefway& m = g->ways[i];
    // A way already in the group is not entered twice.
    if (m.way.id == mw->id && m.way.sid == mw->subid) return;
    for (int j = 0; j < mw->n_cnt; j++)
      if (mw->n[j].d_id == m.way.id && mw->n[j].d_subid == m.way.sid) nr = m.nr;
  }
  // A way linked to a member takes over that member's number; without such a link it opens a new
  // one.
  if (nr < 0) nr = ++g->lastnr;

  if (g->cnt + 1 >= g->max) rtrefways_realloc(g, g->max + RTREF_GROW);
  rtrefway& e = g->ways[g->cnt++];
  e.way = rtwayid{mw->id, mw->subid, mw->type};
  e.pos = mw->p_cnt > 0 ? mw->p[0] : map_pos{0, 0};
  e.nr = nr;
}
