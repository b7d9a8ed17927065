#include <malloc.h>

#include "app/run.h"
#include "core/process_exit.h"

int main(int argc, char** argv) {
  // Buffers of 4 MiB and more (a large value, the line that writes it) are
  // mapped on their own and go back to the system once freed. Left to
  // itself, glibc raises this threshold after the first such buffer is
  // freed and keeps the later ones in its heaps, so a run with several
  // large values would hold the memory of the ones already written.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  korvel::ExitWithCode(korvel::app::run(argc, argv));
}
