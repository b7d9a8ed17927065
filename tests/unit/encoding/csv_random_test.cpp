// Generated CSV texts against a naive reference splitter, and arbitrary
// bytes against the reader's own answers at other buffer boundaries.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/csv/reader.h"
#include "test_streams.h"

namespace korvel::encoding::csv {
namespace {

using encoding::testing::StringSource;
using Records = std::vector<std::vector<std::string>>;

// Splits well-formed text one byte at a time; single-byte settings only.
Records naiveSplit(std::string text, char delimiter, char enclosure) {
  // Line ends: CRLF reads as LF anywhere, a CR at the very end is dropped.
  std::string normalized;
  // A lone CR anywhere else is kept as data; only these two positions are changed.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\r' && i + 1 == text.size()) continue;
    normalized += text[i];
  }
  Records records;
  std::vector<std::string> record;
  std::string field;
  // enclosed marks being inside an enclosure. atLineStart is true before the first character of
  // each record, so a newline there is skipped as an empty line.
  bool enclosed = false;
  bool atLineStart = true;
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    const char c = normalized[i];
    if (enclosed) {
      if (c != enclosure) {
        field += c;
      } else if (i + 1 < normalized.size() && normalized[i + 1] == enclosure) {
        // A doubled enclosure inside an enclosed part is one literal enclosure character; the skip
        // consumes the second.
        field += c;
        ++i;
      } else {
        // A single enclosure ends the enclosed part, and any later characters before the delimiter
        // still join the same field.
        enclosed = false;
      }
      continue;
    }
    if (atLineStart && c == '\n') continue;  // an empty line
    atLineStart = false;
    // An enclosure anywhere outside an enclosed part opens one, not only at a field's start;
    // well-formed input places it only there.
    if (c == enclosure) {
      enclosed = true;
    } else if (c == delimiter) {
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      atLineStart = true;
    } else {
      field += c;
    }
  }
  // The last record is kept even without a trailing newline. Text ending in a newline leaves
  // atLineStart true and adds nothing.
  if (!atLineStart) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

struct Generated {
  Records records;
  std::string text;
};

// Builds random records and their CSV text together, so the records are the expected answer for
// the text. The pieces include multi-byte characters, line ends, the empty string and the
// delimiter and enclosure themselves, which forces enclosing and doubling.
Generated generate(std::mt19937& random, char delimiter, char enclosure) {
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           "7",
                                           " ",
                                           "\u00E9",
                                           "\u20AC",
                                           "\n",
                                           "\r",
                                           "\r\n",
                                           "",
                                           std::string(1, delimiter),
                                           std::string(1, enclosure)};
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  Generated out;
  // Every record in one text has the same count of 1 to 5 fields, so the reader never meets a
  // field-count error. A text holds 0 to 29 records.
  const std::size_t fieldCount = 1 + pick(5);
  const std::size_t recordCount = pick(30);
  for (std::size_t r = 0; r < recordCount; ++r) {
    // An empty line before a record adds text but no record, so the reader must skip it.
    if (pick(6) == 0) out.text += pick(2) ? "\n" : "\r\n";  // an empty line
    std::vector<std::string> record;
    for (std::size_t f = 0; f < fieldCount; ++f) {
      std::string field;
      for (std::size_t n = pick(6); n > 0; --n) field += pieces[pick(pieces.size())];
      const bool special =
          field.find_first_of(std::string{delimiter, enclosure, '\n', '\r'}) != std::string::npos;
      // A lone empty field must be enclosed, or its line would be empty.
      const bool enclose = special || (fieldCount == 1 && field.empty()) || pick(4) == 0;
      if (f > 0) out.text += delimiter;
      if (enclose) {
        out.text += enclosure;
        for (const char c : field) {
          out.text += c;
          if (c == enclosure) out.text += c;
        }
        out.text += enclosure;
      } else {
        out.text += field;
      }
      // Inside the text CRLF arrives as LF.
      std::string expected;
      // For example, a field "a\r\nb" is expected back as "a\nb", while a lone \r stays.
      for (std::size_t i = 0; i < field.size(); ++i) {
        if (!(field[i] == '\r' && i + 1 < field.size() && field[i + 1] == '\n'))
          expected += field[i];
      }
      record.push_back(std::move(expected));
    }
    out.records.push_back(std::move(record));
    const bool last = r + 1 == recordCount;
    // The last record ends with a newline only half the time, which covers text without a final
    // line end.
    if (!last || pick(2)) out.text += pick(2) ? "\n" : "\r\n";
  }
  return out;
}

struct Outcome {
  Records records;
  std::string error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Reads every record from text delivered in pieces of chunk bytes, collecting the records and the
// last error. A wrong-field-count error is recorded and reading goes on; any other error ends the
// outcome.
Outcome readAll(const std::string& text, const ReaderOptions& options, std::size_t chunk) {
  StringSource source(text, chunk);
  Reader reader(source, options);
  Outcome outcome;
  // Every read takes at least one byte or ends, so this bounds a sane reader.
  for (std::size_t reads = 0; reads <= text.size() + 1; ++reads) {
    auto next = reader.read();
    if (!next) {
      outcome.error = next.error().text();
      if (!next.error().isWrongFieldCount()) return outcome;
      // The reader goes on after a field-count error.
      continue;
    }
    if (!*next) return outcome;
    outcome.records.emplace_back(next->value().begin(), next->value().end());
  }
  // Reached only after more than text.size() + 1 reads, meaning the reader kept producing results
  // without consuming input.
  ADD_FAILURE() << "the reader does not stop";
  return outcome;
}

TEST(CsvRandom, AgreesWithANaiveSplitter) {
  // A fixed seed makes every failing round reproducible.
  std::mt19937 random(20240601);
  const std::pair<char, char> settings[] = {{',', '"'}, {';', '\''}, {'\t', '"'}};
  for (int round = 0; round < 600; ++round) {
    const auto [delimiter, enclosure] = settings[round % 3];
    const Generated generated = generate(random, delimiter, enclosure);
    // The reference splitter is checked against the generator first, so a disagreement with the
    // reader is not blamed on the expectation.
    ASSERT_EQ(naiveSplit(generated.text, delimiter, enclosure), generated.records)
        << "reference splitter, round " << round;
    const ReaderOptions options{.delimiter = std::string_view(&delimiter, 1),
                                .enclosure = std::string_view(&enclosure, 1)};
    // The text is read whole, one byte at a time and in five-byte pieces, and each read must give
    // the same records with no error. The small pieces split multi-byte characters and CRLF pairs
    // across reads.
    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}, std::size_t{5}}) {
      const Outcome outcome = readAll(generated.text, options, chunk);
      ASSERT_EQ(outcome, (Outcome{generated.records, ""}))
          << "round " << round << ", chunk " << chunk << ", text:\n"
          << generated.text;
    }
  }
}

// Any bytes at all: the reader stops, and where the input is cut into
// pieces changes nothing.
TEST(CsvRandom, ArbitraryBytesGiveTheSameAnswerInAnyPieces) {
  // The alphabet mixes valid UTF-8 with lone bytes that can form invalid sequences. It also holds
  // the two-byte characters the second setting uses as delimiter and enclosure, so small pieces
  // can split them.
  std::mt19937 random(7);
  const std::string alphabet[] = {",",    "\"",   "\n",   "\r",     "a",     " ",
                                  "\xC3", "\xA9", "\xFF", "\u00A6", "\u00A7"};
  const ReaderOptions settings[] = {{}, {.delimiter = "\u00A6", .enclosure = "\u00A7"}};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 60)(random);
    for (std::size_t i = 0; i < length; ++i) {
      text +=
          alphabet[std::uniform_int_distribution<std::size_t>(0, std::size(alphabet) - 1)(random)];
    }
    const ReaderOptions& options = settings[round % 2];
    // Random bytes have no known answer, so the whole-text read, errors included, is the reference
    // that the 1- and 3-byte reads must match.
    const Outcome whole = readAll(text, options, std::size_t{1} << 20);
    EXPECT_EQ(readAll(text, options, 1), whole) << "round " << round;
    EXPECT_EQ(readAll(text, options, 3), whole) << "round " << round;
  }
}

}  // namespace
}  // namespace korvel::encoding::csv
