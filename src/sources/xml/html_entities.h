#pragma once

#include <span>
#include <string_view>

namespace korvel::sources::xml {

struct HtmlEntity {
  std::string_view name;  // as written after the ampersand, semicolon included when it has one
  std::string_view text;  // UTF-8
};

// All named references, sorted by name.
std::span<const HtmlEntity> htmlEntities();

// The reference spelled exactly `name`, or null.
const HtmlEntity* findHtmlEntity(std::string_view name);

}  // namespace korvel::sources::xml
