#pragma once

#include <string>

namespace korvel::tasks {

// An archive-library message in the form of ours: it starts in lower case
// unless it starts with an acronym.
std::string zipMessage(const char* text);

}  // namespace korvel::tasks
