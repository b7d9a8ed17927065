/*
 * Tests makeDestination and the file destinations it creates for CSV, JSON, XML, Markdown tables,
 * HTML tables and fixed-width text. Each test drives a destination through init, writeHeader,
 * write for each row, optionally endTransaction, then finalize, and compares the whole resulting
 * file with the text expected. A fixture gives each test its own temporary directory and deletes
 * it afterwards. The cases cover headers, escaping per kind, omitted mappings, closing text after
 * an unfinished run, rows that fail to format, overwriting an existing file and the errors init
 * reports.
 */
#include "dataflow/destination.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::dataflow {
namespace {

using connection::ConnType;

class DestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the running test so that tests do not share output files.
    // create_directories does not fail if the directory already exists.
    dir_ = std::filesystem::temp_directory_path() /
           ("korvel_dest_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  static std::string contents(const std::string& file) {
    // The file is read in binary so that "\r\n" line ends are compared byte for byte.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Two mappings, the second omitted; `rows` rows of two values each.
  static std::string run(DestinationSpec spec, int rows, bool complete, const std::string& file,
                         const std::string& firstColumn = "a<b") {
    spec.mapping.resize(3);
    spec.mapping[0] = {.column_source = "0", .column_destination = firstColumn};
    // The middle mapping is omitted, so "hidden" appears in none of the expected outputs.
    spec.mapping[1] = {.column_source = "1", .column_destination = "hidden", .omit = true};
    spec.mapping[2] = {.column_source = "2", .column_destination = "c"};
    auto destination = makeDestination(std::move(spec));
    EXPECT_TRUE(destination->init(vars::globalVariables()));
    EXPECT_TRUE(destination->writeHeader());
    for (int i = 0; i < rows; ++i) {
      // "x|&" holds characters that are special in the table and markup formats, to show each
      // kind's escaping. The second value is the row index as text.
      const Row row = {Value(std::string("x|&")), Value(std::to_string(i))};
      EXPECT_TRUE(destination->write(row, i));
    }
    // Passing complete as false skips endTransaction, as a failed run would, but finalize is still
    // called and must close the file properly.
    if (complete) {
      EXPECT_TRUE(destination->endTransaction(RowCounts{.inserted = rows}));
    }
    destination->finalize();
    return contents(file);
  }

  std::filesystem::path dir_;
};

TEST_F(DestinationTest, HeadersRowsAndClosingTextByKind) {
  const std::string csv = path("o.csv");
  package::dataflowDestinationConfig withHeader;
  withHeader.columns_name_in_first_row = true;
  withHeader.eol = "LF";
  EXPECT_EQ(
      run({ConnType::csv, connection::ConnCSV{"", "", csv, ""}, {}, withHeader, "j"}, 1, true, csv),
      "a<b,c\nx|&,0\n");

  const std::string json = path("o.json");
  const connection::ConnJSON jsonConn{json, "data", "", ""};
  EXPECT_EQ(run({ConnType::json, jsonConn, {}, {}, "j"}, 2, true, json),
            R"({"data":[{"a<b":"x|\u0026","c":0},{"a<b":"x|\u0026","c":1}]})");
  // Finalised after a failure: still whole.
  EXPECT_EQ(run({ConnType::json, jsonConn, {}, {}, "j"}, 1, false, json),
            R"({"data":[{"a<b":"x|\u0026","c":0}]})");
  EXPECT_EQ(run({ConnType::json, jsonConn, {}, {}, "j"}, 0, false, json), R"({"data":[]})");

  const std::string xml = path("o.xml");
  const connection::ConnXML xmlConn{xml, "row", "rows", "UTF-8", ""};
  EXPECT_EQ(run({ConnType::xml, xmlConn, {}, {}, "j"}, 0, false, xml, "a"),
            R"(<?xml version="1.0" encoding="UTF-8"?><rows></rows>)");

  const std::string md = path("o.md");
  EXPECT_EQ(
      run({ConnType::markdown_table, connection::ConnMDTABLE{md, ""}, {}, {}, "j"}, 1, true, md),
      "|a<b|c|\n|-|-|\n|x&#124;&|0|\n");

  const std::string html = path("o.html");
  EXPECT_EQ(
      run({ConnType::html_table, connection::ConnHTMLTABLE{html, ""}, {}, {}, "j"}, 1, false, html),
      "<table><tr><th>a&lt;b</th><th>c</th></tr><tr><td>x|&amp;</td><td>0</td></tr></table>");

  const std::string fixed = path("o.txt");
  EXPECT_EQ(
      run({ConnType::fixed_width, connection::ConnRAGFIX{fixed, "|", {2, 3}, ""}, {}, {}, "j"}, 2,
          true, fixed),
      "x|0  |x|1  |");
}

// Rows are handed to the file in pieces of many rows. A row that fails to
// format, part-way through for most kinds, leaves nothing of itself in the
// file, wherever it falls in a piece, and the rows around it stay in order.
TEST_F(DestinationTest, ARowThatFailsToFormatLeavesNothing) {
  // 6000 rows span several of the pieces in which rows reach the file.
  constexpr int kRows = 6000;  // several pieces
  const auto everyThird = [](int i) { return i % 3 == 1; };
  const auto write = [&](DestinationSpec spec, const std::string& file) {
    spec.mapping = {{.column_source = "0", .column_destination = "a"},
                    {.column_source = "1", .column_destination = "b"}};
    auto destination = makeDestination(std::move(spec));
    EXPECT_TRUE(destination->init(vars::globalVariables()));
    EXPECT_TRUE(destination->writeHeader());
    for (int i = 0; i < kRows; ++i) {
      // For rows 1, 4, 7 and so on, the second value is an integer instead of text, and write must
      // report failure for exactly those rows.
      const Value second = everyThird(i) ? Value(std::int64_t{i}) : Value(std::to_string(i));
      const Row row = {Value("row"), second};
      EXPECT_EQ(bool(destination->write(row, i)), !everyThird(i)) << i;
    }
    EXPECT_TRUE(destination->endTransaction(RowCounts{}));
    destination->finalize();
    return contents(file);
  };
  struct Kind {
    DestinationSpec spec;
    std::string file;
    std::string start;
    std::string (*row)(int);
    std::string end;
  };
  const std::vector<Kind> kinds = {
      {{ConnType::csv, connection::ConnCSV{"", "", path("o.csv"), ""}, {}, {}, "j"},
       path("o.csv"),
       "",
       [](int i) { return "row," + std::to_string(i) + "\r\n"; },
       ""},
      {{ConnType::json, connection::ConnJSON{path("o.json"), "d", "", ""}, {}, {}, "j"},
       path("o.json"),
       R"({"d":[)",
       [](int i) {
         // Row 0 never fails (0 % 3 is 0), so the first row written has no leading comma and each
         // later row has one.
         return std::string(i > 0 ? "," : "") + R"({"a":"row","b":)" + std::to_string(i) + "}";
       },
       "]}"},
      {{ConnType::xml, connection::ConnXML{path("o.xml"), "r", "rs", "UTF-8", ""}, {}, {}, "j"},
       path("o.xml"),
       R"(<?xml version="1.0" encoding="UTF-8"?><rs>)",
       [](int i) { return "<r><a>row</a><b>" + std::to_string(i) + "</b></r>"; },
       "</rs>"},
      {{ConnType::markdown_table, connection::ConnMDTABLE{path("o.md"), ""}, {}, {}, "j"},
       path("o.md"),
       "|a|b|\n|-|-|\n",
       [](int i) { return "|row|" + std::to_string(i) + "|\n"; },
       ""},
      {{ConnType::html_table, connection::ConnHTMLTABLE{path("o.html"), ""}, {}, {}, "j"},
       path("o.html"),
       "<table><tr><th>a</th><th>b</th></tr>",
       [](int i) { return "<tr><td>row</td><td>" + std::to_string(i) + "</td></tr>"; },
       "</table>"},
      {{ConnType::fixed_width,
        connection::ConnRAGFIX{path("o.txt"), "\n", {3, 4}, ""},
        {},
        {},
        "j"},
       path("o.txt"),
       "",
       [](int i) {
         std::string b = std::to_string(i);
         // The index is padded with blanks to the field width of 4, and the "\n" separator ends
         // each row.
         b.resize(4, ' ');
         return "row" + b + "\n";
       },
       ""},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.file);
    std::string expected = kind.start;
    for (int i = 0; i < kRows; ++i) {
      if (!everyThird(i)) expected += kind.row(i);
    }
    expected += kind.end;
    const std::string written = write(kind.spec, kind.file);
    // Sizes are compared first. Only the first 300 bytes are printed on a mismatch, to keep
    // failure output short.
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << written.substr(0, 300);
  }
}

TEST_F(DestinationTest, ExistingFilesAreReplaced) {
  const std::string csv = path("o.csv");
  // The old content is longer than the new output, so a file that was not truncated would keep a
  // stale tail. With ";" as separator and no eol setting, CSV ends the row with "\r\n".
  std::ofstream(csv) << "old content that is longer\n";
  EXPECT_EQ(run({ConnType::csv, connection::ConnCSV{";", "", csv, ""}, {}, {}, "j"}, 1, true, csv),
            "x|&;0\r\n");
}

TEST_F(DestinationTest, PreparationFailures) {
  // Each spec gets a single mapping, so only the checks on the connection settings can fail.
  const auto initError = [](DestinationSpec spec) {
    spec.mapping.push_back({.column_source = "0", .column_destination = "v"});
    auto destination = makeDestination(std::move(spec));
    return destination->init(vars::globalVariables()).error();
  };
  EXPECT_EQ(initError({ConnType::csv, connection::ConnCSV{}, {}, {}, "j"}),
            "empty csv path destination");
  EXPECT_EQ(initError({ConnType::json, connection::ConnJSON{}, {}, {}, "j"}),
            "empty json path destination");
  EXPECT_EQ(initError({ConnType::xml, connection::ConnXML{}, {}, {}, "j"}),
            "empty xml path destination");
  EXPECT_EQ(initError({ConnType::ragged_right, connection::ConnRAGFIX{}, {}, {}, "j"}),
            "empty file path destination");
  EXPECT_EQ(initError({ConnType::markdown_table, connection::ConnMDTABLE{}, {}, {}, "j"}),
            "empty markdown-table path destination");
  EXPECT_EQ(initError({ConnType::html_table, connection::ConnHTMLTABLE{}, {}, {}, "j"}),
            "empty html-table path destination");
  EXPECT_EQ(
      initError(
          {ConnType::csv, connection::ConnCSV{"", "", path("x.csv"), "ISO-8859-6E"}, {}, {}, "j"}),
      "invalid encoding \"ISO-8859-6E\"");

  DestinationSpec unnamed{
      ConnType::json, connection::ConnJSON{path("x.json"), "d", "", ""}, {}, {}, "j"};
  unnamed.mapping.push_back({.column_source = "0"});
  EXPECT_EQ(makeDestination(unnamed)->init(vars::globalVariables()).error(),
            "column_destination for mapping in index 0 cannot be empty");
  // For fixed width, init accepts a mapping without column_destination but still rejects one
  // without column_source.
  unnamed.kind = ConnType::fixed_width;
  unnamed.settings = connection::ConnRAGFIX{path("x.txt"), "", {1}, ""};
  EXPECT_TRUE(makeDestination(unnamed)->init(vars::globalVariables()));
  unnamed.mapping[0].column_source.clear();
  EXPECT_EQ(makeDestination(unnamed)->init(vars::globalVariables()).error(),
            "column_source for mapping in index 0 cannot be empty");
  // Kinds without a writer in this build have no destination.
  EXPECT_EQ(makeDestination({ConnType::sap_hdb, {}, {}, {}, "j"}), nullptr);
}

}  // namespace
}  // namespace korvel::dataflow
