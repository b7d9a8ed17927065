#pragma once

#include <string_view>

#include "core/datetime.h"

namespace korvel {

// The local zone for a set TZ value: a location name, optionally after ':',
// or the path of a zone file. An empty value, or a zone that cannot be
// found, is UTC.
Zone localZoneFor(std::string_view tz);

}  // namespace korvel
