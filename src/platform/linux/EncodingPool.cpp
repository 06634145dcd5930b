/*
 * Runs one task on several threads at once and waits for them all. A round counter under the mutex
 * announces new work, and a busy count tells the caller when the last helper is done.
 */
#include "platform/linux/EncodingPool.h"

#include <sched.h>

#include <algorithm>

namespace tessline::platform::desktop {

int EncodingPool::helpersForThisMachine() {
  // The cores this process may run on (taskset, a container's share), not all the machine has.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                    : static_cast<int>(std::thread::hardware_concurrency());
  // One core is left for the caller: 1 core gives 0 helpers, 4 give 3, and 16 give 4. An unknown
  // count of 0 also gives 0.
  return std::clamp(cores - 1, 0, 4);
}

EncodingPool::EncodingPool(int helpers) {
  for (int slot = 1; slot <= helpers; ++slot) helpers_.emplace_back([this, slot] { serve(slot); });
}

EncodingPool::~EncodingPool() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (auto& helper : helpers_) helper.join();
}

void EncodingPool::run(const std::function<void(int slot)>& task) {
  if (!helpers_.empty()) {
    std::lock_guard lock(mutex_);
    task_ = &task;
    ++round_;
    busy_ = static_cast<int>(helpers_.size());
  }
  wake_.notify_all();
  task(0);
  if (helpers_.empty()) return;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0; });
  task_ = nullptr;
}

void EncodingPool::serve(int slot) {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Comparing rounds lets a helper that was not yet waiting at the wake-up still find its work,
    // and keeps it from running one round twice.
    wake_.wait(lock, [&] { return quit_ || round_ != seen; });
    if (quit_) return;
    seen = round_;
    const auto* task = task_;
    lock.unlock();
    (*task)(slot);
    lock.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace tessline::platform::desktop
