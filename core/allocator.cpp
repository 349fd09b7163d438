// Tracked allocation. The table itself is the record of truth (its dumps and
// statistics are what callers see); beside it an address index and a two-level
// bitmap of free entries make every lookup cheap instead of a 20000-entry scan.
// Nothing walks the whole table at start: it is some 18 MB, and touching each of
// its pages cost a short-lived tool most of its run.
#include "core/allocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <unordered_map>

#include "core/log.h"

// Each block occupies one entry, and the address index and free set mirror the table's ptr fields,
// so all three must change together. take_entry and release_entry keep them in step for the
// allocation calls; ml_init resets them itself. The callers adjust the shared totals separately,
// since only they know the old and new sizes. None of this state is locked.
memoryleak_data memory[MEMORYLEAK_MAX];
int memory_used = 0;
int memory_size = 0;

namespace {

constexpr int ML_MAX_SIZE = 1000000000;

// The indexes use the C++ runtime's own heap: they are the allocator's
// bookkeeping, not blocks of the system.
constexpr int FREE_WORDS = (MEMORYLEAK_MAX + 63) / 64;
constexpr int SUM_WORDS = (FREE_WORDS + 63) / 64;

// Free entries: bit i of free_bits set when memory[i] is free; bit w of free_sum
// set when free_bits[w] has any bit set, so the lowest free entry is two scans of
// a few words away.
struct tracker_index {
  std::unordered_map<void*, int> by_ptr;
  uint64_t free_bits[FREE_WORDS];
  uint64_t free_sum[SUM_WORDS];

  void set_free(int i) {
    free_bits[i / 64] |= uint64_t{1} << (i % 64);
    free_sum[i / 4096] |= uint64_t{1} << (i / 64 % 64);
  }
  void set_used(int i) {
    const int w = i / 64;
    free_bits[w] &= ~(uint64_t{1} << (i % 64));
    if (!free_bits[w]) free_sum[w / 64] &= ~(uint64_t{1} << (w % 64));
  }
  int lowest_free() const {
    for (int s = 0; s < SUM_WORDS; s++) {
      if (!free_sum[s]) continue;
      const int w = s * 64 + __builtin_ctzll(free_sum[s]);
      return w * 64 + __builtin_ctzll(free_bits[w]);
    }
    return -1;
  }
  void all_free() {
    for (int i = 0; i < MEMORYLEAK_MAX; i++) set_free(i);
  }
};

// The table starts all zero and only this file fills it, so at first use every
// entry is free.
tracker_index& idx() {
  static tracker_index* t = [] {
    auto* n = new tracker_index{};  // never destroyed: used until exit
    n->by_ptr.reserve(MEMORYLEAK_MAX);
    n->all_free();
    return n;
  }();
  return *t;
}

int entry_index(const memoryleak_data* e) { return static_cast<int>(e - memory); }

void take_entry(memoryleak_data* e, void* ptr) {
  auto& t = idx();
  t.set_used(entry_index(e));
  e->ptr = ptr;
  t.by_ptr[ptr] = entry_index(e);
}

void release_entry(memoryleak_data* e) {
  auto& t = idx();
  t.by_ptr.erase(e->ptr);
  e->ptr = nullptr;
  e->size = 0;
  e->text[0] = 0;
  t.set_free(entry_index(e));
}

void print_frames(const memoryleak_data* e) {
  for (int f = 1; f < e->btcnt; f++) d_printf("    frame:%3d %s", f, e->btstr[f]);
}

}  // namespace

memoryleak_data* ml_findfree() {
  const int i = idx().lowest_free();
  return i < 0 ? nullptr : &memory[i];
}

memoryleak_data* ml_find(void* ptr) {
  // Null yields a free entry, which is how ml_realloc allocates; callers that need a live block
  // test for null themselves.
  if (!ptr) return ml_findfree();
  auto& t = idx();
  auto it = t.by_ptr.find(ptr);
  return it == t.by_ptr.end() ? nullptr : &memory[it->second];
}

void* ml_malloc(int size) {
  if (size > ML_MAX_SIZE) {
    d_printf("ml_malloc: too much memory %d", size);
    errorexit(-1);
  }
  memoryleak_data* e = ml_findfree();
  if (!e) {
    d_printf("memoryleak malloc MEMORYLEAK_MAX reached\n");
    for (int i = 0; i < MEMORYLEAK_MAX; i++) {
      d_printf("memoryleak : (%6d) size:%d  ptr:%p  text:%s", i, memory[i].size, memory[i].ptr, memory[i].text);
      print_frames(&memory[i]);
    }
    errorexit(-1);
  }
  // A zero request still takes one byte, so null can only mean that malloc failed; the recorded
  // size stays 0.
  void* p = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
  if (!p) return nullptr;
  take_entry(e, p);
  e->size = size;
  e->btcnt = 0;
  e->text[0] = 0;
  memory_used++;
  memory_size += size;
  return p;
}

void* ml_realloc(void* ptr, int size) {
  if (size > ML_MAX_SIZE) {
    d_printf("ml_realloc: too much memory %d", size);
    errorexit(-1);
  }
  memoryleak_data* e = ml_find(ptr);
  if (!e) {
    d_printf("memoryleak realloc NULL\n");
    errorexit(-1);
  }
  // Only the difference is counted: growing 100 bytes to 250 adds 150, releasing them adds -100. A
  // free entry has size 0, so a new block adds its full size.
  memory_size += size - e->size;
  if (size <= 0) {
    // Releasing through realloc frees the entry but, as counted, not the block count.
    std::free(ptr);
    if (ptr) release_entry(e);
    return nullptr;
  }
  void* test = std::realloc(ptr, static_cast<size_t>(size));
  if (!test) {
    d_printf("%s:%d (%s) test == NULL", __FILE__, __LINE__, "ml_realloc");
    errorexit(-1);
  }
  // realloc may have moved the block, so the old address must not keep pointing at this entry.
  if (ptr) idx().by_ptr.erase(ptr);
  take_entry(e, test);
  e->size = size;
  return test;
}

void* ml_realloc_try(void* ptr, int size) {
  if (size > ML_MAX_SIZE) {
    d_printf("ml_realloc: too much memory %d", size);
    errorexit(-1);
  }
  memoryleak_data* e = ptr ? ml_find(ptr) : nullptr;
  if (!e) {
    d_printf("memoryleak realloc NULL\n");
    errorexit(-1);
  }
  void* grown = std::realloc(ptr, static_cast<size_t>(size > 0 ? size : 1));
  // Nothing has been changed yet, so the entry still describes the old block, which realloc leaves
  // valid on failure.
  if (!grown) return nullptr;
  memory_size += size - e->size;
  idx().by_ptr.erase(ptr);
  take_entry(e, grown);
  e->size = size;
  return grown;
}

void ml_free(void* ptr) {
  if (!ptr) return;
  memoryleak_data* e = ml_find(ptr);
  if (!e) {
    d_printf("memoryleak free NULL! allocated without unsing ml_ function?\n");
    errorexit(-1);
  }
  memory_used--;
  // The size must be subtracted before release_entry zeroes it.
  memory_size -= e->size;
  std::free(ptr);
  release_entry(e);
}

void ml_addinfo(void* ptr, const char* text) {
  if (!ptr) return;
  memoryleak_data* e = ml_find(ptr);
  if (!e) return;
  // A null text clears the label.
  snprintf(e->text, sizeof(e->text), "%s", text ? text : "");
}

void ml_get_stats(memoryleak_info* m) {
  m->size = static_cast<unsigned long>(memory_size);
  m->blocks = static_cast<unsigned int>(memory_used);
}

void ml_init() {
  auto& t = idx();
  // Only the entries in use are touched: the others are free already.
  for (const auto& [ptr, i] : t.by_ptr) {
    memory[i].size = 0;
    memory[i].ptr = nullptr;
  }
  t.by_ptr.clear();
  t.all_free();
}

void ml_debug() {
  int a = 0, b = 0;
  d_printf("*** memoryleak debug: %p, %p", static_cast<void*>(&a), static_cast<void*>(&b));
  d_printf("size void:%d char:%d", 1, 1);
  for (int i = 0; i < MEMORYLEAK_MAX; i++) {
    if (!memory[i].ptr) continue;
    d_printf(" memory(%6d) size:%d  ptr:%p   text:%s", i, memory[i].size, memory[i].ptr, memory[i].text);
    print_frames(&memory[i]);
  }
}
