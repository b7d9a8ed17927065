#pragma once

namespace korvel {

// The processors this process may run on (its affinity, which -ncpu and
// num_cpu narrow), or the machine's when the affinity cannot be read.
int availableProcessors();

}  // namespace korvel
