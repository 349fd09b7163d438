// The one way work is spread over threads here: results taken in order. Chunk i is
// computed by any worker, merged by the calling thread after chunks 0..i-1, and
// at most a window of chunks waits for its merge, so the memory in flight stays
// a few chunks whatever the input. For pieces of work that are independent (the
// import clips areas, assembles multipolygons and builds blocks with it); the
// merged result is the same as that of one thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Workers besides the calling thread for n chunks: at most 8, none for one chunk.
inline unsigned par_workers(size_t n) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<size_t>({n > 1 ? n : 0, hw, 8}));
}

// The merging side of par_ordered: chunk after chunk as it is ready, until all
// are merged or one failed (ready 2).
template <typename R, typename M>
void par_merge_in_order(size_t n, std::mutex& mu, std::condition_variable& cv, std::vector<R>& results,
                        std::vector<char>& ready, size_t& merged, M&& merge) {
  for (size_t i = 0; i < n; i++) {
    R r;
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return ready[i] != 0; });
      if (ready[i] == 2) return;
      r = std::move(results[i]);
      results[i] = R{};
    }
    merge(i, r);
    {
      std::lock_guard<std::mutex> lock(mu);
      merged = i + 1;
    }
    cv.notify_all();
  }
}

// Runs work(i, R&) for chunks 0..n-1 on worker threads and merge(i, R&) for each
// on this thread in order. work must not touch what merge changes. An exception
// of work or merge (out of memory) stops the workers and comes out of this call
// after they have ended; when no thread can be started the calling thread does all.
template <typename R, typename W, typename M>
void par_ordered(size_t n, W&& work, M&& merge) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<R> results;
  std::vector<char> ready;
  std::exception_ptr failed;
  size_t next = 0, merged = 0;
  const unsigned want = par_workers(n);
  const size_t window = 2 * static_cast<size_t>(want);
  auto worker = [&]() {
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      cv.wait(lock, [&] { return next == n || next < merged + window; });
      if (next == n) return;
      const size_t i = next++;
      lock.unlock();
      R r{};
      std::exception_ptr e;
      try {
        work(i, r);
      } catch (...) {
        e = std::current_exception();
      }
      lock.lock();
      if (e && !failed) failed = e;
      if (e) next = n;  // the others stop after their chunk
      results[i] = std::move(r);
      ready[i] = e ? 2 : 1;
      cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  if (want) {
    results.resize(n);
    ready.assign(n, 0);
    try {
      for (unsigned t = 0; t < want; t++) threads.emplace_back(worker);
    } catch (const std::system_error&) {
      // Fewer workers than wanted (none when memory is short): those that started do the work.
    }
  }
  if (threads.empty()) {
    for (size_t i = 0; i < n; i++) {
      R r{};
      work(i, r);
      merge(i, r);
    }
    return;
  }
  try {
    par_merge_in_order<R>(n, mu, cv, results, ready, merged, merge);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!failed) failed = std::current_exception();
      next = n;
    }
    cv.notify_all();
  }
  for (std::thread& t : threads) t.join();
  if (failed) std::rethrow_exception(failed);
}
