#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvel {

// The catalogue's codes in order, each with its message format ("%s" where
// a value or cause goes); for the manual page.
struct CatalogueCode {
  std::int64_t code = 0;
  std::string_view format;
};
std::vector<CatalogueCode> errorCatalogue();

}  // namespace korvel
