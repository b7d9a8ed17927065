#pragma once

// The pure parts of the SQL Server driver: statement texts, parameter
// declarations and the date-time and money forms of DB-Library.

#include <sybfront.h>  // must precede sybdb.h
#include <sybdb.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/error.h"
#include "core/value.h"
#include "db/driver.h"

namespace korvel::db::mssql {

// A statement with its "?" placeholders numbered as @P1, @P2, ... in order.
// Marks inside string literals, quoted names and comments stay as written.
struct NumberedStatement {
  std::string text;
  std::size_t parameters = 0;
};
NumberedStatement numberPlaceholders(std::string_view sql);

// The parameter's name as sp_executesql declares it: "@P3" for 3.
std::string parameterName(std::size_t number);

// The type a value is declared with in sp_executesql's parameter list. NULL
// is declared as nvarchar, which the server converts to most column types.
PlainResult<std::string> parameterType(const Value& value);

// The text a date-time is sent as for a datetimeoffset(7) parameter:
// "2024-05-06 07:08:09.1234567 +02:00", the wall clock of its own zone.
// Years outside 1 to 9999 fail; digits below 100 ns are dropped.
PlainResult<std::string> offsetDateTimeText(const DateTime& value);

// The type name of a column from the server's declaration: "DECIMAL" from
// "DECIMAL(38,10)", "NVARCHAR" from "NVARCHAR(20)".
std::string typeNameOf(std::string_view declaration);

// The date-time of a value of the server's new date types: a DATETIMEOFFSET
// (`withOffset`) keeps its offset as a fixed zone, the others are clock
// readings in UTC. A TIME falls on 0001-01-01.
DateTime fromDateTimeAll(const DBDATETIMEALL& value, bool withOffset);
DateTime fromDateTime(const DBDATETIME& value);
DateTime fromDateTime4(const DBDATETIME4& value);

// A MONEY or SMALLMONEY amount in ten-thousandths as text with four decimals.
std::string moneyText(std::int64_t tenThousandths);

}  // namespace korvel::db::mssql
