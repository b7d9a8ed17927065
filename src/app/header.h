#pragma once

#include <string>

namespace korvel::app {

// The start-up header: product, edition, version, platform, build identity
// and the rights line, then an empty line.
std::string headerText();

// Writes the header to standard output directly: it has no time stamp and
// never reaches the log file.
void PrintHeader();

// What --version prints: the version line of the header and the revision.
std::string versionText();

}  // namespace korvel::app
