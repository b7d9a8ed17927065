/*
 * Adapts an archive-library message to this program's style, using a fixed text when the library
 * gave none.
 */
#include "tasks/zip_support.h"

#include <cctype>

namespace korvel::tasks {

std::string zipMessage(const char* text) {
  std::string message = text == nullptr ? "unknown archive error" : text;
  // "CRC error" keeps its acronym.
  const auto isUpper = [&](std::size_t i) {
    return i < message.size() && std::isupper(static_cast<unsigned char>(message[i])) != 0;
  };
  // "Cannot open" becomes "cannot open"; "CRC error" stays, since its second letter is upper case
  // too.
  if (isUpper(0) && !isUpper(1)) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return message;
}

}  // namespace korvel::tasks
