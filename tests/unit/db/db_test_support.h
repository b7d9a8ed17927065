#pragma once

// What the driver tests share: a value as "type text", a UTC date-time, and
// every row of a query in that form.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/datetime.h"
#include "core/value.h"
#include "db/driver.h"

namespace korvel::db::testsupport {

using Rows = std::vector<std::vector<std::string>>;

inline std::string show(const Value& value) {
  return std::string(value.typeName()) + " " + formatV(value);
}

inline DateTime utcAt(int year, unsigned month, unsigned day, int hour, int minute, int second,
                      std::int64_t nanos = 0) {
  const LocalTime wall(date::local_days(date::year(year) / date::month(month) / date::day(day)) +
                           std::chrono::hours(hour) + std::chrono::minutes(minute) +
                           std::chrono::seconds(second),
                       std::chrono::nanoseconds(nanos));
  return DateTime{toInstant(wall, 0), Zone::utc()};
}

// Every row of `sql`, each value shown; a failure is a test failure.
inline Rows readAll(Connection& db, std::string_view sql) {
  auto result = db.query(sql);
  EXPECT_TRUE(result.ok()) << (result ? "" : result.error());
  Rows rows;
  if (!result) return rows;
  while (true) {
    auto more = (*result)->next();
    EXPECT_TRUE(more.ok()) << (more ? "" : more.error());
    if (!more || !*more) break;
    auto& row = rows.emplace_back();
    for (const Value& value : (*result)->row()) row.push_back(show(value));
  }
  return rows;
}

}  // namespace korvel::db::testsupport
