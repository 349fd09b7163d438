// The worker pool of par_pool (core/parallel.h).
#include "core/parallel.h"

#include <system_error>

#include "core/log.h"

namespace {

// Claims and does jobs of the batch until none is left.
void pool_run(par_pool* p, void (*job)(void*, int), void* ctx, int jobs) {
  // fetch_add gives each index to one taker. The counter may run past jobs: with 3 jobs and two
  // threads it ends at 5, and the surplus values only end the loops.
  for (int i; (i = p->claim.fetch_add(1)) < jobs;) {
    job(ctx, i);
    p->ready[i].store(true, std::memory_order_release);
  }
}

void pool_work(par_pool* p) {
  int seen = 0;
  std::unique_lock<std::mutex> lock(p->mu);
  for (;;) {
    // Comparing gen with seen under mu catches a batch handed out before this worker slept; one
    // that missed several batches joins only the latest.
    p->wake.wait(lock, [&] { return p->quit || p->gen != seen; });
    if (p->quit) return;
    seen = p->gen;
    // Counted in the same locked section that copies the batch, so par_pool_batch cannot swap job
    // or ctx in between.
    p->busy++;
    auto job = p->job;
    void* ctx = p->ctx;
    int jobs = p->jobs;
    lock.unlock();
    pool_run(p, job, ctx, jobs);
    lock.lock();
    if (--p->busy == 0) p->idle.notify_all();
  }
}

}  // namespace

void par_pool_start(par_pool* p, int n, int maxjobs) {
  p->maxjobs = maxjobs;
  p->ready = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(maxjobs));
  p->quit = false;
  for (int i = 0; i < n; i++) {
    try {
      p->threads.emplace_back(pool_work, p);
    } catch (const std::system_error& e) {
      d_printf("%s:%d par_pool_start: %d of %d workers started (%s)", "core", __LINE__, i, n, e.what());
      break;
    }
  }
}

bool par_pool_alone(const par_pool* p) { return p->threads.empty(); }

void par_pool_settle(par_pool* p) {
  // Later claims get jobs or more and do nothing, while jobs already claimed finish. Dropped jobs
  // never become ready, so par_pool_wait must not be called for them afterwards.
  p->claim.store(p->jobs);
  std::unique_lock<std::mutex> lock(p->mu);
  p->idle.wait(lock, [&] { return p->busy == 0; });
}

void par_pool_stop(par_pool* p) {
  par_pool_settle(p);
  {
    std::lock_guard<std::mutex> lock(p->mu);
    // Set under mu, so a worker about to sleep cannot miss both the flag and the wake-up.
    p->quit = true;
  }
  p->wake.notify_all();
  for (auto& t : p->threads) t.join();
  p->threads.clear();
}

void par_pool_batch(par_pool* p, void (*job)(void*, int), void* ctx, int n) {
  {
    // a worker that woke for the last batch may still be on its way out: it must
    // find nothing to claim
    std::unique_lock<std::mutex> lock(p->mu);
    p->idle.wait(lock, [&] { return p->busy == 0; });
    p->job = job;
    p->ctx = ctx;
    p->jobs = n;
    for (int i = 0; i < n; i++) p->ready[i].store(false, std::memory_order_relaxed);
    p->claim.store(0, std::memory_order_relaxed);
    p->gen++;
  }
  if (!p->threads.empty()) p->wake.notify_all();
}

void par_pool_wait(par_pool* p, int i) {
  // The acquire pairs with the release store, making the job's results visible here. Waiting for
  // job 5 with claim at 3, the caller may do 3, 4 and 5 itself.
  while (!p->ready[i].load(std::memory_order_acquire)) {
    int k = p->claim.fetch_add(1);
    if (k < p->jobs) {
      p->job(p->ctx, k);
      p->ready[k].store(true, std::memory_order_release);
    } else {
      std::this_thread::yield();
    }
  }
}
