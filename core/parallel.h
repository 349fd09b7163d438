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
#include <mutex>
#include <thread>
#include <vector>

// Workers besides the calling thread for n chunks: at most 8, none for one chunk.
inline unsigned par_workers(size_t n) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<size_t>({n > 1 ? n : 0, hw, 8}));
}

// Runs work(i, R&) for chunks 0..n-1 on worker threads and merge(i, R&) for each
// on this thread in order. work must not touch what merge changes.
template <typename R, typename W, typename M>
void par_ordered(size_t n, W&& work, M&& merge) {
  const unsigned workers = par_workers(n);
  if (workers == 0) {
    for (size_t i = 0; i < n; i++) {
      R r{};
      work(i, r);
      merge(i, r);
    }
    return;
  }
  const size_t window = 2 * static_cast<size_t>(workers);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<R> results(n);
  std::vector<char> ready(n, 0);
  size_t next = 0, merged = 0;
  auto worker = [&]() {
    std::unique_lock<std::mutex> lock(mu);
    while (true) {
      cv.wait(lock, [&] { return next == n || next < merged + window; });
      if (next == n) return;
      const size_t i = next++;
      lock.unlock();
      R r{};
      work(i, r);
      lock.lock();
      results[i] = std::move(r);
      ready[i] = 1;
      cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < workers; t++) threads.emplace_back(worker);
  for (size_t i = 0; i < n; i++) {
    R r;
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return ready[i] != 0; });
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
  for (std::thread& t : threads) t.join();
}
