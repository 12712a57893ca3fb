// Store calls on worker threads: jobs are taken in the order they came, and
// each completion is posted to the loop. With one worker the store sees one
// call at a time in order, as a single SQLite connection needs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "server/asio.h"
#include "server/store_runner.h"

namespace nuvro {

class StorePool final : public StoreRunner {
 public:
  StorePool(asio::io_context& loop, int threads);
  // Finishes the jobs taken, drops the rest, joins the workers.
  ~StorePool() override;
  StorePool(const StorePool&) = delete;
  StorePool& operator=(const StorePool&) = delete;

  void run(std::function<void()> work, std::function<void()> done) override;

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
  };
  void worker();

  asio::io_context& loop_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace nuvro
