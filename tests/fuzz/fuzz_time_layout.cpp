// Input: the layout, a line feed, then the text to read with it.

#include <cstddef>
#include <cstdint>

#include "core/datetime.h"
#include "core/time_layout.h"
#include "fuzz_input.h"

namespace {

// A zone with daylight saving time, for the default-zone rules.
const korvel::Zone& newYork() {
  static const korvel::Zone zone = korvel::Zone::location("America/New_York");
  return zone;
}

void parseAndFormat(std::string_view layout, std::string_view text, const korvel::Zone& zone) {
  const auto parsed = korvel::parseTime(layout, text, zone);
  if (!parsed) return;
  static_cast<void>(korvel::formatTime(*parsed, layout));
  static_cast<void>(korvel::formatTime(*parsed, "2006-01-02T15:04:05.999999999Z07:00 MST Mon"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [layout, text] = korvel::fuzz::splitAtNewline(korvel::fuzz::asText(data, size));
  parseAndFormat(layout, text, korvel::Zone::utc());
  parseAndFormat(layout, text, newYork());
  return 0;
}
