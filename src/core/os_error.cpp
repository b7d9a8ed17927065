/*
 * Turns errno values into message text that starts in lower case, and optionally prefixes an
 * operation and a path.
 */
#include "core/os_error.h"

#include <cctype>
#include <cstring>

#include <fmt/format.h>

namespace korvel {

std::string systemErrorText(int error) {
  std::string text = std::strerror(error);
  // Only the first byte is lowered, and through unsigned char so that bytes above 127 are valid
  // for tolower; the rest keeps its case.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string pathError(std::string_view operation, std::string_view path, int error) {
  return fmt::format("{} {}: {}", operation, path, systemErrorText(error));
}

}  // namespace korvel
