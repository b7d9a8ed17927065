/*
 * Feeds arbitrary bytes to value decryption and base64 decoding, where only crashes matter, and
 * checks that base64 encoding then decoding gives back the input.
 */
#include <cstddef>
#include <cstdint>

#include "core/crypto.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = korvel::fuzz::asText(data, size);
  static_cast<void>(korvel::DecryptValue(text));
  static_cast<void>(korvel::base64Decode(text));
  // Any bytes survive an encoding round trip.
  const auto decoded = korvel::base64Decode(korvel::base64Encode(text));
  if (!decoded || *decoded != text) __builtin_trap();
  return 0;
}
