/*
 * Formats the build identity from buildInfo into the start-up header and the --version text, with
 * the platform fixed as "linux"; PrintHeader writes the header straight to standard output.
 */
#include "app/header.h"

#include <unistd.h>

#include <fmt/format.h>

#include "app/build_info.h"
#include "core/file_descriptor.h"

namespace korvel::app {

std::string headerText() {
  const auto& build = buildInfo();
  return fmt::format(
      "Korvel\n"
      "{} Edition\n"
      "Version {} for {} {}\n"
      "Build Time {}\n"
      "Runtime version {}\n"
      "SHA1VER {}\n"
      "Copyright (c) Korvel developers. All rights reserved.\n"
      "\n",
      build.edition, build.version, "linux", build.arch, build.buildTime, build.runtime,
      build.revision);
}

std::string versionText() {
  const auto& build = buildInfo();
  return fmt::format("Korvel {} for {} {}\nRevision {}\n", build.version, "linux", build.arch,
                     build.revision);
}

void PrintHeader() { writeAll(STDOUT_FILENO, headerText()); }

}  // namespace korvel::app
