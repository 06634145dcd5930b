#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessline::platform::desktop {

// A few threads that help one caller with one piece of work at a time: `run` hands the same
// task to the caller (slot 0) and to every helper (slots 1…) at once and returns when all have
// finished it, so whatever the task reads stays the caller's and is safe to touch again after.
// The helpers only ever run tasks; they hold nothing between them.
//
// Made, used and destroyed by one thread (a capture's pixel thread); `run` is not reentrant.
class EncodingPool {
 public:
  // Helpers for this process: up to 4, never more than the cores it may run on less one.
  static int helpersForThisMachine();

  explicit EncodingPool(int helpers);
  ~EncodingPool();
  EncodingPool(const EncodingPool&) = delete;
  EncodingPool& operator=(const EncodingPool&) = delete;

  // Threads that run a task: the caller and the helpers.
  int threads() const { return static_cast<int>(helpers_.size()) + 1; }
  // Runs `task(slot)` for every slot at once; returns when every call has returned.
  void run(const std::function<void(int slot)>& task);

 private:
  void serve(int slot);

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* task_ = nullptr;
  std::uint64_t round_ = 0;
  int busy_ = 0;
  bool quit_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace tessline::platform::desktop
