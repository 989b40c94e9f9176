/*
 * Sets the niceness of the calling process from a priority class, or hands the request to a sink
 * when one is set; classes other than idle and high are refused.
 */
#include "platform/process_priority.h"

#include <sys/resource.h>

namespace platform {
namespace {

PrioritySink sink_ = nullptr;

}  // namespace

bool SetPriorityClass(uint32_t priorityClass) {
  if (sink_ != nullptr) return sink_(priorityClass);
  int nice;
  if (priorityClass == kIdlePriorityClass) {
    nice = 19;
  } else if (priorityClass == kHighPriorityClass) {
    nice = -10;
  } else {
    return false;
  }
  return setpriority(PRIO_PROCESS, 0, nice) == 0;
}

void SetPrioritySink(PrioritySink sink) { sink_ = sink; }

}  // namespace platform
