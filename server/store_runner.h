// Where store calls run. A daemon can keep its store calls off the loop
// thread (StorePool: worker threads, completions back on the loop), so a slow
// disk or a networked database does not stall every other client; the
// inline runner calls at once, on the caller's thread.
//
// A job's `work` touches only the stores and what it was given; its `done`
// runs on the loop thread, after `work`, and may touch anything there.
#pragma once

#include <functional>

namespace nuvro {

class StoreRunner {
 public:
  virtual ~StoreRunner() = default;
  virtual void run(std::function<void()> work, std::function<void()> done) = 0;
};

class InlineStoreRunner final : public StoreRunner {
 public:
  void run(std::function<void()> work, std::function<void()> done) override {
    work();
    done();
  }
};

}  // namespace nuvro
