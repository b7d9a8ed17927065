#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/error.h"

namespace korvel {

// Layouts are written by example: a layout is the way the reference instant
// Monday 2 January 2006, 15:04:05 in a zone with offset -07:00 named MST
// would be written, e.g. "2006-01-02T15:04:05Z07:00" or "Jan _2 3:04PM".

// Writes `t` in its own zone.
std::string formatTime(const DateTime& t, std::string_view layout);

// Reads `text` by `layout`. The zone of the result:
//  - no zone in the text: `defaultZone`;
//  - "Z" (for a Z-form offset), "UTC" or "GMT": UTC;
//  - a numeric offset: `defaultZone` when that is its offset at that
//    instant, else UTC for a zero offset read by a Z-form element, else a
//    fixed zone with that offset;
//  - any other abbreviation: `defaultZone` when it uses that abbreviation at
//    that time, a fixed zone with the abbreviation's offset when it uses it
//    at other times of the year, else a fixed zone of that name at offset 0.
// Errors are plain texts: `parsing time "x" as "2006": cannot parse "x" as
// "2006"`, `parsing time "2021-13-01": month out of range`. With
// TextInErrors::kHidden they name the layout and the character where the
// reading stopped instead of the text, which may be a secret: `parsing time
// as "2006": cannot parse the text at character 1 as "2006"`.
enum class TextInErrors { kShown, kHidden };
PlainResult<DateTime> parseTime(std::string_view layout, std::string_view text,
                                const Zone& defaultZone = Zone::utc(),
                                TextInErrors shown = TextInErrors::kShown);

// A layout read once, for reading many texts by it as parseTime does.
// Copies share the reading.
class TimeLayout {
 public:
  explicit TimeLayout(std::string_view layout);

  PlainResult<DateTime> parse(std::string_view text, const Zone& defaultZone = Zone::utc(),
                              TextInErrors shown = TextInErrors::kShown) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace korvel
