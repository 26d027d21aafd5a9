// Pins the calling thread to one of the CPUs it may run on for the life of the object, so
// that what sizes itself by the usable cores sees exactly one.
#pragma once

#include <sched.h>

#include <stdexcept>

namespace docmill::testing {

class TPinnedThread {
 public:
  TPinnedThread() {
    if (sched_getaffinity(0, sizeof fOld, &fOld) != 0) throw std::runtime_error("sched_getaffinity failed");
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &fOld)) {
        CPU_SET(cpu, &one);
        break;
      }
    if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("sched_setaffinity failed");
  }
  ~TPinnedThread() { sched_setaffinity(0, sizeof fOld, &fOld); }
  TPinnedThread(const TPinnedThread&) = delete;
  TPinnedThread& operator=(const TPinnedThread&) = delete;

 private:
  cpu_set_t fOld;
};

}  // namespace docmill::testing
