/*
 * Checks jsonLogLine, which writes one JSON object per line from a timestamp, an engine message
 * and an optional console level. The level comes from the message's leading word when it has one,
 * then from the console level, and otherwise is info. The job name, row counts and error code are
 * taken from recognised message shapes.
 */
#include "core/log_record.h"

#include <regex>

#include <gtest/gtest.h>

#include "core/logger.h"

namespace korvel {
namespace {

constexpr std::string_view kTime = "2026-12-16T10:00:00.000+09:00";

TEST(JsonLogLine, FieldsOfTheEngineLineForms) {
  struct Case {
    std::string_view message;
    std::optional<Level> level;
    std::string_view fields;  // the object between time and message
  };
  const Case cases[] = {
      {"INFO: Starting \"load\" with job type \"dataflow\"", Level::kSuccess,
       R"("level":"info","job":"load")"},
      {"INFO: \"load\" inserted 1200 rows", Level::kSuccess,
       R"("level":"info","job":"load","counts":{"inserted":1200})"},
      {"INFO: \"load\" ignored 3 rows because error occurred", std::nullopt,
       R"("level":"info","job":"load","counts":{"ignored":3})"},
      {"INFO: \"say \"hi\"\" finished in 1s", Level::kSuccess, R"("level":"info","job":"say \"hi\"")"},
      {"ERROR: code 8015 -> \"load\" -> cannot insert", Level::kError,
       R"("level":"error","job":"load","code":8015)"},
      {"ERROR: code 8000 -> error opening PCF - open \"x\"", Level::kError,
       R"("level":"error","code":8000)"},
      // The word wins over the console level, as in "INFO:" lines printed
      // in the warning colour.
      {"INFO: FOR LOOP -> Starting \"each\" iteration 1 of 2", Level::kWarning,
       R"("level":"info","job":"each")"},
      {"WARNING: job \"x\" cannot execute because condition is false", Level::kWarning,
       R"("level":"warning","job":"x")"},
      {"incorrect encrypted PCF", Level::kError, R"("level":"error")"},
      {"graph generated", std::nullopt, R"("level":"info")"},
  };
  // This loop builds the expected message field by escaping only quotes and backslashes, which is
  // enough for the case messages.
  for (const auto& c : cases) {
    std::string message;
    for (const char ch : c.message) {
      if (ch == '"' || ch == '\\') message.push_back('\\');
      message.push_back(ch);
    }
    const std::string expected = "{\"time\":\"" + std::string(kTime) + "\"," + std::string(c.fields) +
                                 ",\"message\":\"" + message + "\"}\n";
    EXPECT_EQ(jsonLogLine(kTime, c.message, c.level), expected);
  }
}

TEST(JsonLogLine, EveryLineIsValidJsonText) {
  EXPECT_EQ(jsonLogLine(kTime, "a\nb\t\x01\x7f\\ \xff\xc3(\xed\xa0\x80 \xc3\xa9", std::nullopt),
            std::string("{\"time\":\"") + std::string(kTime) +
                "\",\"level\":\"info\",\"message\":\"a\\nb\\t\\u0001\\u007f\\\\ \uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD "
                "\xc3\xa9\"}\n");
}

TEST(JsonLogTimestamp, CarriesTheZoneOffset) {
  // The format requires milliseconds and a numeric offset such as +09:00, so a bare Z would not
  // match.
  EXPECT_TRUE(std::regex_match(jsonLogTimestamp(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")));
}

}  // namespace
}  // namespace korvel
