// Writes the manual page korvel(1) to the file named by its argument; run by
// the build.
#include <cstdio>
#include <fstream>

#include "app/manual.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: korvel_manpage OUTPUT\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << korvel::app::manualPage();
  out.close();
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
