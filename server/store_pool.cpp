/*
 * Worker threads take jobs from one mutex-guarded queue in arrival order, run each job's work off
 * the loop thread and post its done to the loop.
 */
#include "server/store_pool.h"

namespace nuvro {

StorePool::StorePool(asio::io_context& loop, int threads) : loop_(loop) {
  // With zero threads, queued jobs never run.
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

StorePool::~StorePool() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stopping_ = true;
    // Jobs not yet taken are dropped, so their done never runs.
    jobs_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void StorePool::run(std::function<void()> work, std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(m_);
    jobs_.push_back({std::move(work), std::move(done)});
  }
  cv_.notify_one();
}

void StorePool::worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job.work();
    // The loop keeps running while a completion is on its way.
    asio::post(loop_, std::move(job.done));
  }
}

}  // namespace nuvro
