/*
 * Checks FormatError, which turns a code, a text and a cause into an error with a code and a
 * message. Each known code has a template that takes the text and the cause in that order, and
 * some templates use neither. An unknown code yields code 9999 with a message naming the code that
 * was asked for.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(FormatError, FillsTextAndCauseInOrder) {
  const struct {
    std::int64_t code;
    const char* text;
    const char* cause;
    const char* message;
  } cases[] = {
      {8000, "", "no such file", "error opening PCF - no such file"},
      {8002, "in.csv", "denied", "error opening dataflow source file in.csv - denied"},
      {8016, "n", "ignored", "variable n should be an integer"},
      {8093, "x", "y", "exec_workflow key not defined"},
      {8113, "job1", "duplicated Job ID", "error assigning job with ID \"job1\" - duplicated Job ID"},
      {8135, "418", "", "http status code returned is not expected - 418"},
      {9006, "mainpcf", "", "internal error getting getConfigFromFile type - \"mainpcf\" not defined"},
  };
  for (const auto& c : cases) {
    const auto err = FormatError(c.code, c.text, c.cause);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.message, c.message) << c.code;
  }
}

// Distinct codes may share a template, yet each error keeps the code it was made with.
TEST(FormatError, SharedMessagesKeepTheirOwnCodes) {
  for (auto [a, b] : {std::pair{8050, 8051}, {8036, 8037}, {8081, 8082}, {8082, 8083}, {9004, 9005}}) {
    const auto ea = FormatError(a, "", "boom");
    const auto eb = FormatError(b, "", "boom");
    EXPECT_EQ(ea.message, eb.message);
    EXPECT_EQ(ea.code, a);
    EXPECT_EQ(eb.code, b);
  }
}

TEST(FormatError, KeptEntriesReturnTheCauseUnchanged) {
  const auto err = FormatError(8012, "ignored", "expected exit code is 0 and returned 3");
  EXPECT_EQ(err.code, 8012);
  EXPECT_EQ(err.message, "expected exit code is 0 and returned 3");
}

// Gaps inside the known ranges are unknown as well, not only codes outside them.
TEST(FormatError, UnknownCodesBecome9999) {
  for (std::int64_t code : {7999, 10000, 9008, 8015, 8017, 9001}) {
    const auto err = FormatError(code, "t", "c");
    EXPECT_EQ(err.code, 9999);
    EXPECT_EQ(err.message, "internal error - error code " + std::to_string(code) + " doesn't exists");
  }
}

// Arguments are inserted literally, so printf-style sequences inside them are not expanded.
TEST(FormatError, PercentInArgumentsIsNotReinterpreted) {
  EXPECT_EQ(FormatError(8057, "%s%d").message, "duration value \"%s%d\" is incorrect");
}

}  // namespace
}  // namespace korvel
