// How work is spread over threads here, in two shapes. par_ordered: a one-shot
// map over chunks with results taken in order. Chunk i is
// computed by any worker, merged by the calling thread after chunks 0..i-1, and
// at most a window of chunks waits for its merge, so the memory in flight stays
// a few chunks whatever the input. For pieces of work that are independent (the
// import clips areas, assembles multipolygons and builds blocks with it); the
// merged result is the same as that of one thread.
// par_pool: workers kept across batches of jobs for work that goes on in steps
// between message pumps (Load Log): the caller hands out a batch, takes job i's
// result when it needs it (doing unclaimed jobs itself meanwhile), and may settle
// and hand out the next batch whenever it likes.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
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

// A pool of workers and the one batch of jobs they share. A batch is handed out
// only while no worker is busy (under mu), so a worker never mixes two batches;
// jobs are claimed through claim, and ready[i] publishes what job i wrote.
struct par_pool {
  std::mutex mu;
  std::condition_variable wake;  // workers: a new batch, or quit
  std::condition_variable idle;  // the caller: busy fell to 0
  int gen = 0;                   // batches handed out; under mu
  bool quit = false;             // under mu
  int busy = 0;                  // workers inside a batch; under mu
  void (*job)(void* ctx, int i) = nullptr;  // the batch; set under mu while busy is 0
  void* ctx = nullptr;
  int jobs = 0;
  int maxjobs = 0;
  std::atomic<int> claim{0};  // next job to do
  std::unique_ptr<std::atomic<bool>[]> ready;  // maxjobs of them
  std::vector<std::thread> threads;
};

// Starts n workers for batches of at most maxjobs jobs; a worker that cannot be
// started is done without (logged). With none, the caller does every job itself,
// in order. Can't fail.
void par_pool_start(par_pool* p, int n, int maxjobs);
// True when the pool has no worker.
bool par_pool_alone(const par_pool* p);
// Hands out jobs 0 to n-1 (n <= maxjobs) of job; the last batch must be settled.
void par_pool_batch(par_pool* p, void (*job)(void*, int), void* ctx, int n);
// Waits until job i of the batch is done, doing unclaimed jobs meanwhile.
void par_pool_wait(par_pool* p, int i);
// No worker touches the batch any more once this returns (its unclaimed jobs are
// dropped): what its jobs use may change.
void par_pool_settle(par_pool* p);
// Settles and ends the workers; the pool may be started again.
void par_pool_stop(par_pool* p);
