// The work lists and the reference groups.
#include <gtest/gtest.h>

#include "core/allocator.h"
#include "tests/routing/route_fixture.h"

namespace {

using route_list = route_env;

// Reads from index 0 up to cnt - 1, so the expected vectors in these tests show storage order,
// with the item that rtl_pop takes next at the right end.
std::vector<uint64_t> ids(const rtwaylist& l) {
  std::vector<uint64_t> v;
  for (int i = 0; i < l.cnt; i++) v.push_back(l.array[i].way.id);
  return v;
}

TEST_F(route_list, SortedInsertAfterEqualPriorities) {
  rtwaylist l{};
  // rtl_lifo_push appends without looking at priorities, so the items are given in descending
  // order here; the sorted insert below relies on that order.
  for (auto [id, prio] : {std::pair{1, 5.f}, {2, 3.f}, {3, 3.f}, {4, 1.f}}) {
    rtway w = item(id, prio);
    rtl_lifo_push(&l, &w);
  }
  // Priority 3 ties with items 2 and 3. The new item goes behind both of them and before item 4
  // with its 1, which is index 3.
  rtway n = item(9, 3);
  rtl_addsorted(&l, &n);
  EXPECT_EQ(ids(l), (std::vector<uint64_t>{1, 2, 3, 9, 4}));
  // Popping works from the end, so the cheapest item comes out first: 4 with priority 1, then 9
  // with priority 3.
  rtway out{};
  ASSERT_EQ(rtl_pop(&l, &out), 1);
  EXPECT_EQ(out.way.id, 4u);
  ASSERT_EQ(rtl_pop(&l, &out), 1);
  EXPECT_EQ(out.way.id, 9u) << "the newest of equal priority is taken first";

  // The lower priority goes into the empty list first, so the second insert has to place its item
  // in front of one already there.
  rtwaylist e{};
  rtway hi = item(7, 8), lo = item(8, 0.5f);
  rtl_addsorted(&e, &lo);
  rtl_addsorted(&e, &hi);
  EXPECT_EQ(ids(e), (std::vector<uint64_t>{7, 8})) << "largest first, the cheapest last";
  // A capacity of 0 gives the array back; the tests end their lists this way.
  rtl_realloc(&l, 0);
  rtl_realloc(&e, 0);
}

TEST_F(route_list, PushPopDeleteFind) {
  rtwaylist l{};
  for (uint64_t id : {1, 2, 3}) {
    rtway w = item(id, 0);
    rtl_lifo_push(&l, &w);
  }
  rtway front = item(0, 0);
  rtl_fifo_push(&l, &front);
  EXPECT_EQ(ids(l), (std::vector<uint64_t>{0, 1, 2, 3}));

  rtl_delete(&l, 3);  // the last
  EXPECT_EQ(ids(l), (std::vector<uint64_t>{0, 1, 2}));
  // With three items the valid indexes are 0 to 2. Index 3 is one past the end, and like -1 and
  // 100 it must leave the list as it is.
  for (int bad : {-1, 3, 100}) rtl_delete(&l, bad);
  EXPECT_EQ(l.cnt, 3);
  rtl_delete(&l, 0);
  EXPECT_EQ(ids(l), (std::vector<uint64_t>{1, 2}));

  // The list becomes 1, 2, 1, so indexes 0 and 2 both match way 1 and the search has to settle on
  // 2.
  rtway twice = item(1, 0);
  rtl_lifo_push(&l, &twice);
  // other_sid differs from the stored items in its second field alone, which shows that an equal
  // way id is not enough for a match.
  rtwayid one{1, 0, 0}, other_sid{1, 1, 0}, missing{5, 0, 0};
  EXPECT_EQ(rtl_find(&l, &one), 2) << "the highest index of the two";
  EXPECT_EQ(rtl_find(&l, &other_sid), -1);
  EXPECT_EQ(rtl_find(&l, &missing), -1);
  rtl_realloc(&l, 0);
}

TEST_F(route_list, ReplaceIsDeleteThenSortedInsert) {
  // Every item taken out of a list with ties, for new priorities around each of them,
  // and an index outside the list; a list cut to its count grows as the plain insert
  // grows it.
  const float prios[] = {9, 7, 5, 5, 3, 1};
  // Uncut lists have spare capacity, while cut ones have max equal to cnt. The indexes -1 and 6
  // lie just outside the six items.
  for (bool cut : {false, true})
    for (int nr : {-1, 0, 1, 2, 3, 4, 5, 6})
      for (float p : {10.f, 9.f, 7.f, 6.f, 5.f, 4.f, 1.f, 0.5f}) {
        // Both lists get the same items; b takes the two plain steps and serves as the reference
        // for rtl_replace on a.
        rtwaylist a{}, b{};
        for (int i = 0; i < 6; i++) {
          rtway w = item(i + 1, prios[i]);
          rtl_lifo_push(&a, &w);
          rtl_lifo_push(&b, &w);
        }
        if (cut) {
          rtl_realloc(&a, 6);
          rtl_realloc(&b, 6);
        }
        rtway n = item(99, p);
        // For nr 2 and priority 5, item 3 leaves and the new one goes behind the remaining 5,
        // giving 1, 2, 4, 99, 5, 6. For nr -1 or 6 nothing is deleted, so the replace must act as
        // a plain insert and end with seven items.
        rtl_replace(&a, nr, &n);
        rtl_delete(&b, nr);
        rtl_addsorted(&b, &n);
        EXPECT_EQ(ids(a), ids(b)) << "nr " << nr << " priority " << p;
        // Capacity has to agree too: a replace that moves items within the array may not skip the
        // growth that the separate insert brings.
        EXPECT_EQ(a.max, b.max) << "nr " << nr << " priority " << p;
        rtl_realloc(&a, 0);
        rtl_realloc(&b, 0);
      }
}

// Pushes at the front take free room kept before the list: mixed with every other
// operation (and capacity changes), the list reads as the plain array would.
TEST_F(route_list, FrontPushesKeepTheOrderOfThePlainArray) {
  rtwaylist l{};
  std::vector<uint64_t> plain;
  for (uint64_t i = 1; i <= 3000; i++) {
    rtway w = item(i, 0);
    if (i % 7 == 3) {
      rtl_lifo_push(&l, &w);
      plain.push_back(i);
    } else {
      rtl_fifo_push(&l, &w);
      plain.insert(plain.begin(), i);
    }
    if (i % 11 == 0) {
      // The same index is worked out twice, which is sound because plain still has its old size in
      // both lines. At i = 11 there are eleven items, 11 % 11 is 0, and the front item goes from
      // both.
      rtl_delete(&l, static_cast<int>(i % plain.size()));
      plain.erase(plain.begin() + static_cast<long>(i % plain.size()));
    }
    if (i % 13 == 0) {
      rtway out{};
      ASSERT_EQ(rtl_pop(&l, &out), 1);
      EXPECT_EQ(out.way.id, plain.back());
      plain.pop_back();
    }
    // Changes the capacity halfway with items in the list, so the later pushes, deletes and pops
    // run on a reallocated array.
    if (i == 1500) rtl_realloc(&l, l.max + 1000);
  }
  EXPECT_EQ(ids(l), plain);
  // A front push that uses the free room moves array one slot down and leaves the items alone, so
  // the old first item is then at array + 1.
  const rtway* first = l.array;
  rtway w = item(5000, 0);
  rtl_fifo_push(&l, &w);
  EXPECT_EQ(l.array + 1, first) << "the items stayed where they were";
  rtl_realloc(&l, 0);
  EXPECT_EQ(l.array, nullptr);
}

// An item found by its way, its key and its priority among equal priorities.
TEST_F(route_list, LocateFindsTheItemOfItsKey) {
  rtwaylist l{};
  const struct {
    uint64_t id;
    int pnr;
    int goal;
    float prio;
  } items[] = {{1, 0, 0, 9}, {2, 3, 0, 5}, {2, 4, 0, 5}, {2, 4, 1, 5}, {3, 0, 0, 5}, {4, 1, 0, 2}};
  // The table is in descending priority and ties keep their order of insertion, so the list ends
  // up in table order. Indexes 1 to 4 all have priority 5, and three of them share way 2,
  // differing in pnr or goal.
  for (const auto& it : items) {
    rtway w = item(it.id, it.prio);
    w.pnr = it.pnr;
    w.goal = it.goal;
    rtl_addsorted(&l, &w);
  }
  for (int i = 0; i < l.cnt; i++) EXPECT_EQ(rtl_locate(&l, &l.array[i]), i) << i;
  // Index 2 holds way 2 with pnr 4 and goal 0. No item of that way has pnr 7, so the ties must be
  // searched without a hit.
  rtway other = l.array[2];
  other.pnr = 7;
  EXPECT_EQ(rtl_locate(&l, &other), -1) << "another entry";
  other = l.array[2];
  // The key is in the list, but under priority 5. A caller must therefore pass the priority the
  // item was stored with.
  other.priority = 4;
  EXPECT_EQ(rtl_locate(&l, &other), -1) << "another priority";
  rtl_realloc(&l, 0);
}

TEST_F(route_list, PopOnEmptyListFails) {
  rtwaylist l{};
  // Filled beforehand to show that a failed pop leaves the caller's item unchanged.
  rtway keep = item(42, 7);
  EXPECT_EQ(rtl_pop(&l, &keep), 0);
  EXPECT_EQ(keep.way.id, 42u);
  EXPECT_NE(log().find("ERROR: rtl_pop() cnt==0"), std::string::npos);
}

TEST_F(route_list, GrowsBy256BeforeTheLastSlot) {
  rtwaylist l{};
  rtl_realloc(&l, 4);
  rtway w = item(1, 0);
  // The third push sees cnt 2, and 2 + 1 is still below 4, so the capacity stays. The next one
  // sees cnt 3, reaches 4 and adds 256, which makes 260 while one slot is still free.
  for (int i = 0; i < 3; i++) rtl_lifo_push(&l, &w);
  EXPECT_EQ(l.max, 4);
  rtl_fifo_push(&l, &w);  // cnt + 1 reaches max: grow first
  EXPECT_EQ(l.max, 260);
  EXPECT_EQ(l.cnt, 4);
  rtl_realloc(&l, 2);
  EXPECT_EQ(l.cnt, 2) << "a smaller capacity cuts the count";
  rtl_realloc(&l, 0);
  EXPECT_EQ(l.array, nullptr);
  EXPECT_EQ(l.max, 0);
}

TEST_F(route_list, AllocAndFreeTrackEveryBlock) {
  memoryleak_info before{}, after{};
  // The statistics are taken around the whole life of the route, so a block that route_free missed
  // would show as a larger size afterwards.
  ml_get_stats(&before);
  rtdata* r = route_alloc(nullptr, 512, 256);
  EXPECT_EQ(r->state, ROUTING_NONE);
  EXPECT_EQ(r->ways.max, 512);
  EXPECT_EQ(r->stack1.max, 256);
  EXPECT_EQ(r->stack3.max, 256);
  EXPECT_EQ(r->route.array, nullptr);
  EXPECT_GE(r->reflist.max, 128);
  EXPECT_EQ(r->pos.lon, 0);
  route_free(r);
  route_free(nullptr);
  ml_get_stats(&after);
  EXPECT_EQ(after.size, before.size);
  EXPECT_NE(log().find("route alloc: new alloc"), std::string::npos);
}

// The key is the way and its entry point; the goal item has a key of its own.
TEST_F(route_list, PlaceTableKeepsEveryItemThroughGrowth) {
  rtplaces t{};
  EXPECT_EQ(rtp_get(&t, 1, 0, 0, 0), nullptr) << "empty table";
  // Six successive values of i share a way id and differ in i % 3 or in the entry point, which
  // makes 5000 different keys. For i = 10 that is way 2, second key part 1, entry point 9.
  for (int i = 0; i < 5000; i++) {
    rtway w = item(static_cast<uint64_t>(i / 6 + 1), static_cast<float>(i), static_cast<uint16_t>(i % 3));
    w.pnr = i % 6 < 3 ? 4 : 9;
    w.step = i;
    rtp_set(&t, &w, RTL_STACK1 + i % 3);
  }
  EXPECT_EQ(t.cnt, 5000);
  for (int i = 0; i < 5000; i++) {
    const rtplace* e = rtp_get(&t, static_cast<uint64_t>(i / 6 + 1), static_cast<uint16_t>(i % 3), i % 6 < 3 ? 4 : 9, 0);
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->list, RTL_STACK1 + i % 3);
    EXPECT_EQ(e->step, i);
    EXPECT_EQ(e->priority, i);
  }
  EXPECT_EQ(rtp_get(&t, 1, 3, 4, 0), nullptr);
  EXPECT_EQ(rtp_get(&t, 1, 0, 5, 0), nullptr) << "another entry point";
  // This is the key stored for i = 0, so the set below moves that entry from RTL_STACK1 to
  // RTL_WAYS.
  rtway w = item(1, 9, 0);
  w.pnr = 4;
  rtp_set(&t, &w, RTL_WAYS);
  EXPECT_EQ(t.cnt, 5000) << "an item already there is updated, not added";
  EXPECT_EQ(rtp_get(&t, 1, 0, 4, 0)->list, RTL_WAYS);
  // With goal set, the item is filed under RTP_GOAL in place of its pnr, so the entry for pnr 4
  // keeps its list.
  w.goal = 1;
  rtp_set(&t, &w, RTL_STACK3);
  EXPECT_EQ(t.cnt, 5001) << "the goal item is a key of its own";
  EXPECT_EQ(rtp_get(&t, 1, 0, RTP_GOAL, 0)->list, RTL_STACK3);
  EXPECT_EQ(rtp_get(&t, 1, 0, 4, 0)->list, RTL_WAYS);
  // After a clear with 0 the lookup must miss; after one with 1 the entries array is gone as well.
  rtp_clear(&t, 0);
  EXPECT_EQ(rtp_get(&t, 1, 0, 4, 0), nullptr);
  rtp_clear(&t, 1);
  EXPECT_EQ(t.entries, nullptr);
}

// Ways for the reference groups: id, ref text, the ids it connects to.
map_way ref_way(uint64_t id, const char* ref, std::vector<map_waynode>& nodes, std::vector<map_pos>& pts) {
  map_way w{};
  w.id = id;
  snprintf(w.ref, sizeof w.ref, "%s", ref);
  // The way points into the caller's vectors, so pts and nodes must outlive its use. The longitude
  // equals the id, which lets a test recognise the way by its position.
  pts = {{float(id), 1}};
  w.p = pts.data();
  w.p_cnt = 1;
  w.n = nodes.data();
  w.n_cnt = static_cast<int>(nodes.size());
  return w;
}

// Semicolons separate names, blanks inside a name are dropped, and pieces with nothing left make
// no group. A leading, doubled or trailing semicolon therefore adds nothing.
TEST_F(route_list, ReferenceTextsSplitIntoNames) {
  struct {
    const char* ref;
    std::vector<std::string> names;
  } const cases[] = {
      {"B 27; B 10", {"B27", "B10"}},
      {";A8", {"A8"}},
      {"A8;;A9;", {"A8", "A9"}},
      {"", {}},
      {" ; ", {}},
  };
  for (const auto& c : cases) {
    rtreflist rl{};
    std::vector<map_waynode> nodes;
    std::vector<map_pos> pts;
    map_way w = ref_way(1, c.ref, nodes, pts);
    rtrl_addway(&rl, &w);
    std::vector<std::string> got;
    for (int i = 0; i < rl.cnt; i++) got.push_back(rl.refs[i].refname);
    EXPECT_EQ(got, c.names) << "ref '" << c.ref << "'";
    rtrlrefs_alloc(&rl, 0);
  }
}

TEST_F(route_list, WaysOfAReferenceFormChains) {
  rtreflist rl{};
  // nodes and pts end with the lambda, so whatever the group is asked for later must have been
  // copied into it by rtrl_addway.
  auto add = [&](uint64_t id, std::vector<uint64_t> to) {
    std::vector<map_waynode> nodes;
    for (uint64_t t : to) nodes.push_back(map_waynode{0, {}, t, 0, 0});
    std::vector<map_pos> pts;
    map_way w = ref_way(id, "B2", nodes, pts);
    rtrl_addway(&rl, &w);
  };
  add(1, {});      // chain 1
  add(2, {1});     // joins 1
  add(3, {});      // chain 2
  add(4, {3, 1});  // connects to both: the later member of the group (3) wins
  add(2, {9});     // already there: no second entry
  ASSERT_EQ(rl.cnt, 1);
  const rtref& g = rl.refs[0];
  ASSERT_EQ(g.cnt, 4);
  std::vector<int> nr;
  for (int i = 0; i < g.cnt; i++) nr.push_back(g.ways[i].nr);
  // Way 4 touches both chains and takes number 2 from way 3. The chains are not merged: ways 1 and
  // 2 keep number 1.
  EXPECT_EQ(nr, (std::vector<int>{1, 1, 2, 2}));
  EXPECT_EQ(g.lastnr, 2);
  EXPECT_EQ(g.ways[3].pos.lon, 4) << "the way's first point";
  rtrlrefs_alloc(&rl, 0);
}

TEST_F(route_list, GroupListsGrowPast128) {
  rtreflist rl{};
  std::vector<map_waynode> nodes;
  std::vector<map_pos> pts;
  // The ways i and i + 150 share a name, so 300 ways make 150 groups of two. Passing 128 groups
  // grows the list to 256, and the second half must still find its groups after that growth.
  for (int i = 0; i < 300; i++) {
    char ref[16];
    snprintf(ref, sizeof ref, "R%d", i % 150);
    map_way w = ref_way(static_cast<uint64_t>(i + 1), ref, nodes, pts);
    rtrl_addway(&rl, &w);
  }
  EXPECT_EQ(rl.cnt, 150);
  EXPECT_EQ(rl.max, 256);
  EXPECT_EQ(rl.refs[149].cnt, 2);
  EXPECT_STREQ(rl.refs[149].refname, "R149");
  rtrlrefs_alloc(&rl, 0);
  EXPECT_EQ(rl.refs, nullptr);
}

}  // namespace
