#pragma once

// Text forms in which drivers hand typed values to a server that takes
// parameters as text.

#include <string>

#include "core/datetime.h"

namespace korvel::db {

// How years before 1 are written.
enum class YearStyle {
  kSigned,    // astronomical year with a minus sign: year 0 is "0000", 1 BC
  kEraSuffix  // the era year with " BC" at the end, as PostgreSQL reads it
};

// "2006-01-02 15:04:05.123456789+01:00": the wall clock of the value's own
// zone, trailing zeros of the fraction dropped, then the zone's offset
// (with seconds where the offset has them).
std::string dateTimeText(const DateTime& value, YearStyle years);
void appendDateTimeText(std::string& out, const DateTime& value, YearStyle years);

}  // namespace korvel::db
