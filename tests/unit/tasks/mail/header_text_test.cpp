#include "tasks/mail/header_text.h"

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "tasks/mail/content_type.h"

namespace korvel::tasks::mail {
namespace {

// Decodes a run of encoded words back to its text.
std::string decodeWords(std::string_view encoded) {
  std::string text;
  while (!encoded.empty()) {
    const auto start = encoded.find("=?UTF-8?B?");
    const auto end = encoded.find("?=", start + 10);
    EXPECT_NE(start, std::string_view::npos);
    EXPECT_LE(end - start + 2, 75u);
    text += base64Decode(encoded.substr(start + 10, end - start - 10)).value();
    encoded.remove_prefix(end + 2);
    if (encoded.starts_with("\r\n ")) encoded.remove_prefix(3);
  }
  return text;
}

TEST(MailHeaderText, PlainAsciiStaysAndAnythingElseIsEncoded) {
  EXPECT_EQ(encodeHeaderText("Monthly report"), "Monthly report");
  for (const std::string& text : {std::string("Report\r\nBcc: victim@example.org"), std::string("Größe ✓"),
                                 std::string(200, 'x') + "é" + std::string(200, 'y')}) {
    const std::string encoded = encodeHeaderText(text);
    EXPECT_EQ(encoded.find_first_of("\r\n"), encoded.find("\r\n "));
    EXPECT_EQ(encoded.find("Bcc:"), std::string::npos);
    EXPECT_EQ(decodeWords(encoded), text);
  }
}

TEST(MailHeaderText, Addresses) {
  struct Case {
    std::string_view text;
    std::string name, address;
  };
  for (const Case& c : {Case{"a@b.org", "", "a@b.org"}, Case{" a@b.org", "", "a@b.org"},
                        Case{"Ann Lee <ann@b.org>", "Ann Lee", "ann@b.org"},
                        Case{"\"Lee, Ann\" <ann@b.org>", "Lee, Ann", "ann@b.org"}}) {
    const auto parsed = parseAddress(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->displayName, c.name);
    EXPECT_EQ(parsed->address, c.address);
  }
  for (const std::string_view bad : {"", "plain", "@b.org", "a@", "a@b.org\r\nBcc: x@y.org", "a b@c.org",
                                     "Ann <ann@b.org"}) {
    EXPECT_FALSE(parseAddress(bad).ok()) << bad;
  }
  EXPECT_EQ(formatAddress({"Ann", "a@b.org"}), "Ann <a@b.org>");
  EXPECT_EQ(formatAddress({"Lee, \"Ann\"", "a@b.org"}), "\"Lee, \\\"Ann\\\"\" <a@b.org>");
  EXPECT_EQ(formatAddress({"", "a@b.org"}), "a@b.org");
  EXPECT_EQ(formatAddress({"Zoë", "z@b.org"}), "=?UTF-8?B?Wm/Dqw==?= <z@b.org>");
}

TEST(MailHeaderText, FileNamesAndTypes) {
  EXPECT_EQ(filenameParameter("report \"q1\".pdf").value(), "filename=\"report \\\"q1\\\".pdf\"");
  EXPECT_EQ(filenameParameter("Größe.txt").value(), "filename*=UTF-8''Gr%C3%B6%C3%9Fe.txt");
  EXPECT_FALSE(filenameParameter("a\r\nb.txt").ok());
  EXPECT_EQ(contentTypeFor("logo.PNG"), "image/png");
  EXPECT_EQ(contentTypeFor("data.csv"), "text/csv");
  EXPECT_EQ(contentTypeFor("archive.unknown"), "application/octet-stream");
  EXPECT_EQ(contentTypeFor("logo"), "application/octet-stream");
}

}  // namespace
}  // namespace korvel::tasks::mail
