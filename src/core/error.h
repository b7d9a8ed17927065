#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace korvel {

// A failure paired with its catalogue code. The code becomes the process exit
// status when the failure ends the run.
struct ErrorFmt {
  std::int64_t code = 0;
  std::string message;

  friend bool operator==(const ErrorFmt&, const ErrorFmt&) = default;
};

// Builds the error for a catalogue code. `text` fills the entries that name a
// value, `cause` those that carry an underlying message. Entries that keep
// their cause return `cause` as the whole message. A code outside the
// catalogue yields code 9999.
ErrorFmt FormatError(std::int64_t code, std::string_view text = {}, std::string_view cause = {});

// Code reported for a request of a code the catalogue does not hold.
inline constexpr std::int64_t kUnknownErrorCode = 9999;

template <class T>
using Result = Expected<T, ErrorFmt>;
using Status = Expected<void, ErrorFmt>;

// Plain errors carry only a text; the caller attaches the code.
template <class T>
using PlainResult = Expected<T, std::string>;
using PlainStatus = Expected<void, std::string>;

inline Unexpected<ErrorFmt> Fail(std::int64_t code, std::string_view text = {},
                                 std::string_view cause = {}) {
  return Unexpected(FormatError(code, text, cause));
}

inline Unexpected<std::string> PlainFail(std::string message) {
  return Unexpected(std::move(message));
}

}  // namespace korvel
