#include <cstddef>
#include <cstdint>

#include "core/duration.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = korvel::parseDuration(korvel::fuzz::asText(data, size));
  if (!parsed) return 0;
  // The elapsed-time notation is exact, so it must read back to the same value.
  const auto reparsed = korvel::parseDuration(korvel::formatElapsed(*parsed));
  if (!reparsed || *reparsed != *parsed) __builtin_trap();
  return 0;
}
