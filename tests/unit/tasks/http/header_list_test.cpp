#include "tasks/http/header_list.h"

#include <gtest/gtest.h>

namespace korvel::tasks::http {
namespace {

TEST(HttpHeaders, CanonicalNames) {
  EXPECT_EQ(canonicalHeaderName("content-TYPE"), "Content-Type");
  EXPECT_EQ(canonicalHeaderName("x-api-key"), "X-Api-Key");
  EXPECT_EQ(canonicalHeaderName("ACCEPT"), "Accept");
  EXPECT_EQ(canonicalHeaderName("a--b"), "A--B");
  EXPECT_EQ(canonicalHeaderName(""), "");
}

TEST(HttpHeaders, JobHeadersReplaceEveryConnectionValueOfTheirName) {
  const auto merged = mergeHeaders({{"Accept", "application/json"}, {"accept", "text/xml"}, {"x-conn", "1"}},
                                   {{"ACCEPT", "text/csv"}, {"x-job", "2"}});
  const HeaderList expected = {{"X-Conn", "1"}, {"Accept", "text/csv"}, {"X-Job", "2"}};
  EXPECT_EQ(merged, expected);
}

TEST(HttpHeaders, LinesRefuseTextThatWouldAddAHeader) {
  EXPECT_EQ(headerLine("X-A", "1").value(), "X-A: 1");
  EXPECT_EQ(headerLine("X-Empty", "").value(), "X-Empty;");
  const std::string_view values[] = {"1\r\nX-B: 2", "1\nX-B: 2", std::string_view("a\0b", 3)};
  for (const std::string_view value : values) {
    EXPECT_FALSE(headerLine("X-A", value).ok());
  }
  for (const std::string_view name : {"", "X A", "X:A", "X\r\nA"}) {
    EXPECT_FALSE(headerLine(name, "1").ok()) << name;
  }
}

}  // namespace
}  // namespace korvel::tasks::http
