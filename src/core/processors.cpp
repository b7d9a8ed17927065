/*
 * Counts the processors in the affinity mask, or the online processors when the mask cannot be
 * read.
 */
#include "core/processors.h"

#include <sched.h>
#include <unistd.h>

namespace korvel {

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0)
    return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  return CPU_COUNT(&set);
}

}  // namespace korvel
