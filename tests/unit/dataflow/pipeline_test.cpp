/*
 * Exercises RowPipeline, which pulls records from a sources::Source, fills each row through a
 * MappingPlan and hands it to a Destination. It keeps counts of inserted, skipped and error rows.
 * Small sources and destinations stand in for both ends: ListSource and RepeatingSource serve
 * fixed records, RecordingDestination keeps or refuses rows and notes whether complete ran, and
 * CsvLineDestination formats each row into one reused buffer. The cases pin the order of omitRows,
 * the skip rule and rowsToTransfer, which failures end a run and which are only counted, and when
 * foreachRow runs. They also pin exact error texts, allocations per row, large JSON and XML
 * values, and matching results from a read-ahead source.
 */
#include "dataflow/pipeline.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dataflow/serializers.h"
#include "sources/json_source.h"
#include "sources/object_source_testing.h"
#include "sources/read_ahead_source.h"
#include "sources/xml_source.h"
#include "support/allocation_counter.h"

namespace korvel::dataflow {
namespace {

using sources::Record;
using sources::RowErrorScope;

// Serves records given as lists of fields.
class ListSource final : public sources::Source {
 public:
  // The row error scope is fixed here and reported unchanged, which decides whether expression
  // failures can be passed over as row errors.
  ListSource(std::vector<std::vector<std::string>> records, RowErrorScope scope)
      : records_(std::move(records)), scope_(scope) {}

  // Returns an empty optional once every record has been served. The views are rebuilt in a member
  // vector, so they stay valid after next returns, pointing into records_ until the following call
  // replaces them.
  Result<std::optional<Record>> next() override {
    if (next_ == records_.size()) return std::optional<Record>();
    views_.assign(records_[next_].begin(), records_[next_].end());
    ++next_;
    return std::optional<Record>(Record(views_));
  }
  RowErrorScope rowErrorScope() const override { return scope_; }

 private:
  std::vector<std::vector<std::string>> records_;
  RowErrorScope scope_;
  std::size_t next_ = 0;
  std::vector<std::string_view> views_;
};

// Keeps the written rows as lists of texts; refuses the rows whose first
// value is in `refused`.
class RecordingDestination final : public Destination {
 public:
  // Built as a CSV destination for a job named job.
  RecordingDestination()
      : Destination(DestinationSpec{connection::ConnType::csv, {}, {}, {}, "job"}) {}

  PlainStatus writeHeader() override { return {}; }
  // A refused row returns a failure before anything is recorded. Otherwise each value is stored as
  // its text, or as <nil> for any non-text value, which is how null cells appear in the
  // expectations.
  PlainStatus write(RowView row, std::int64_t) override {
    if (!row.empty() && row[0].isText() && refused.count(row[0].text()) > 0)
      return PlainFail("refused " + row[0].text());
    std::vector<std::string> texts;
    for (const Value& value : row) texts.push_back(value.isText() ? value.text() : "<nil>");
    rows.push_back(std::move(texts));
    return {};
  }
  void finalize() noexcept override {}

  // Public so that tests can set refusals and read back the written rows directly.
  std::vector<std::vector<std::string>> rows;
  std::set<std::string> refused;
  bool completed = false;

 protected:
  PlainStatus open(vars::VariableStore&) override { return {}; }
  // Sets completed, so tests can see whether the pipeline reached its end-of-run step after the
  // last row.
  Status complete() override {
    completed = true;
    return {};
  }
};

// Records run from {"1","v1"} to {count, "v<count>"}, so a row's first value equals its 1-based
// number.
std::vector<std::vector<std::string>> numbered(int count) {
  std::vector<std::vector<std::string>> records;
  for (int i = 1; i <= count; ++i) records.push_back({std::to_string(i), "v" + std::to_string(i)});
  return records;
}

// Builds with position addressing and takes the plan directly, so every mapping passed here must
// build.
MappingPlan planOf(std::vector<package::dataflowMapping> mapping, std::string_view jobID = "PL") {
  return MappingPlan::build(jobID, mapping, FieldAddressing::position).value();
}

package::dataflowMapping field(std::string position) {
  package::dataflowMapping entry;
  // column_source holds the position, or under slot addressing the field name, to read; every
  // entry writes to a column named c.
  entry.column_source = std::move(position);
  entry.column_destination = "c";
  return entry;
}

// omitRows drops records 1 and 2 before counting starts. Then three rows are written, records 3, 4
// and 5 of ten, after which reading stops and complete still runs.
TEST(RowPipelineTest, OmitRowsThenRowsToTransfer) {
  const MappingPlan plan = planOf({field("0")});
  RecordingDestination destination;
  PipelineSettings settings{.jobID = "PL", .jobName = "job", .rowsToTransfer = 3, .omitRows = 2};
  RowPipeline pipeline(plan, destination, settings);
  ListSource source(numbered(10), RowErrorScope::write);
  ASSERT_TRUE(pipeline.run(source));
  EXPECT_EQ(destination.rows, (std::vector<std::vector<std::string>>{{"3"}, {"4"}, {"5"}}));
  EXPECT_EQ(pipeline.counts().inserted, 3);
  EXPECT_TRUE(destination.completed);
}

// The input row is ["a", "  b  "]. Field 1 is copied untouched, its trimmed twin gives b, the
// constant writes its own text k, and the omitted entry yields no column. Position 7 lies beyond
// the row and gives null rather than an error, so five entries produce four columns.
TEST(RowPipelineTest, FillsFieldsConstantsAndDropsOmitted) {
  auto trimmed = field("1");
  trimmed.trim_space = true;
  auto constant = field("k");
  constant.source_is_value = true;
  auto omitted = field("0");
  omitted.omit = true;
  const MappingPlan plan = planOf({field("1"), trimmed, constant, omitted, field("7")});
  RecordingDestination destination;
  RowPipeline pipeline(plan, destination, PipelineSettings{.jobID = "PL"});
  ListSource source({{"a", "  b  "}}, RowErrorScope::write);
  ASSERT_TRUE(pipeline.run(source));
  EXPECT_EQ(destination.rows,
            (std::vector<std::vector<std::string>>{{"  b  ", "b", "k", "<nil>"}}));
}

// With ignoreRowError the refused row 2 is counted as an error and the run goes on to row 3. Under
// these settings foreachRow is expected never to run, not even for the two rows that were written.
TEST(RowPipelineTest, IgnoredWriteErrorsAreCountedAndSkipForeach) {
  const MappingPlan plan = planOf({field("0")});
  RecordingDestination destination;
  destination.refused = {"2"};
  int foreachRuns = 0;
  PipelineSettings settings{.jobID = "PL", .ignoreRowError = true, .logRowError = true};
  settings.foreachRow = [&] {
    ++foreachRuns;
    return Status();
  };
  RowPipeline pipeline(plan, destination, settings);
  ListSource source(numbered(3), RowErrorScope::write);
  ASSERT_TRUE(pipeline.run(source));
  EXPECT_EQ(destination.rows, (std::vector<std::vector<std::string>>{{"1"}, {"3"}}));
  EXPECT_EQ(pipeline.counts().errors, 1);
  EXPECT_EQ(pipeline.counts().inserted, 2);
  EXPECT_EQ(foreachRuns, 0);
}

// Row 1 is written and foreachRow runs once after it. Row 2 is refused, which ends the run with
// code 8015, the 1-based row number and the row's values joined by spaces in brackets. complete
// does not run after such a failure.
TEST(RowPipelineTest, WriteErrorEndsTheRunWithRowData) {
  const MappingPlan plan = planOf({field("0"), field("1")});
  RecordingDestination destination;
  destination.refused = {"2"};
  int foreachRuns = 0;
  PipelineSettings settings{.jobID = "PL", .omitRows = 0};
  settings.foreachRow = [&] {
    ++foreachRuns;
    return Status();
  };
  RowPipeline pipeline(plan, destination, settings);
  ListSource source(numbered(3), RowErrorScope::write);
  const auto result = pipeline.run(source);
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error(),
      (ErrorFmt{8015, "error inserting row #2 in destination: refused 2 - Row data: [2 v2]"}));
  EXPECT_EQ(foreachRuns, 1);
  EXPECT_FALSE(destination.completed);
}

// Even rows are skipped, and skipped rows neither count towards rowsToTransfer nor run foreachRow.
// Row 2 is skipped and rows 1 and 3 fill the limit of two, so reading stops before row 4 is
// checked and only one skip is counted.
TEST(RowPipelineTest, SkippedRowsAreNotWrittenNorCounted) {
  const MappingPlan plan = planOf({field("0")}, "PLSKIP");
  RecordingDestination destination;
  int foreachRuns = 0;
  PipelineSettings settings{.jobID = "PLSKIP", .rowsToTransfer = 2};
  settings.skipRule = "mapping.int.0 % 2 == 0";
  settings.foreachRow = [&] {
    ++foreachRuns;
    return Status();
  };
  RowPipeline pipeline(plan, destination, settings);
  ListSource source(numbered(6), RowErrorScope::write);
  ASSERT_TRUE(pipeline.run(source));
  EXPECT_EQ(destination.rows, (std::vector<std::vector<std::string>>{{"1"}, {"3"}}));
  EXPECT_EQ(pipeline.counts().skipped, 1);
  EXPECT_EQ(foreachRuns, 2);
}

// Row "x" makes the int expression fail. Whether that failure may be passed over depends on the
// source's rowErrorScope, not only on ignoreRowError.
TEST(RowPipelineTest, ExpressionFailureScope) {
  auto expression = field("mapping.int.0 + 1");
  expression.source_is_expression = true;
  const MappingPlan plan = planOf({field("0"), expression}, "PLEXPR");
  const std::vector<std::vector<std::string>> records = {{"1"}, {"x"}, {"3"}};

  // A fixed-width style source passes over every failure of a row.
  RecordingDestination tolerant;
  // With wholeRow scope the failing row is counted as an error and dropped, and each other row
  // gets its value plus one.
  RowPipeline passing(plan, tolerant, PipelineSettings{.jobID = "PLEXPR", .ignoreRowError = true});
  ListSource wholeRow(records, RowErrorScope::wholeRow);
  ASSERT_TRUE(passing.run(wholeRow));
  EXPECT_EQ(tolerant.rows, (std::vector<std::vector<std::string>>{{"1", "2"}, {"3", "4"}}));
  EXPECT_EQ(passing.counts().errors, 1);

  // Elsewhere only writes are covered.
  RecordingDestination strict;
  // With write scope the same failure ends the run with the expression's own code 8068, wrapped in
  // the insert message for row 2. The row data shows the expression column still null.
  RowPipeline failing(plan, strict, PipelineSettings{.jobID = "PLEXPR", .ignoreRowError = true});
  ListSource writeOnly(records, RowErrorScope::write);
  const auto result = failing.run(writeOnly);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, 8068);
  EXPECT_TRUE(result.error().message.starts_with("error inserting row #2 in destination: "));
  EXPECT_TRUE(result.error().message.ends_with(" - Row data: [x <nil>]")) << result.error().message;
}

// A foreachRow failure after the first written row is returned with its own code and text,
// unwrapped, and no further rows are written.
TEST(RowPipelineTest, ForeachFailureEndsTheRunUnchanged) {
  const MappingPlan plan = planOf({field("0")});
  RecordingDestination destination;
  PipelineSettings settings{.jobID = "PL"};
  settings.foreachRow = [] { return Status(Fail(8012, {}, "workflow failed")); };
  RowPipeline pipeline(plan, destination, settings);
  ListSource source(numbered(3), RowErrorScope::write);
  const auto result = pipeline.run(source);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (ErrorFmt{8012, "workflow failed"}));
  EXPECT_EQ(destination.rows.size(), 1u);
}

// A source error ends the run even when row errors are ignored. The message names the source file
// and carries the source's text, and complete does not run.
TEST(RowPipelineTest, SourceErrorsEndTheRun) {
  class Failing final : public sources::Source {
   public:
    Result<std::optional<Record>> next() override { return Fail(8003, "f.csv", "broken"); }
  };
  const MappingPlan plan = planOf({field("0")});
  RecordingDestination destination;
  RowPipeline pipeline(plan, destination, PipelineSettings{.jobID = "PL", .ignoreRowError = true});
  Failing source;
  const auto result = pipeline.run(source);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "error reading dataflow source file f.csv - broken");
  EXPECT_FALSE(destination.completed);
}

// Serves one record, as text fields or typed values, `count` times over.
class RepeatingSource final : public sources::Source {
 public:
  // Views and value slots are set up once, so every call to next reuses the same storage.
  RepeatingSource(std::vector<std::string> fields, bool typed, int count)
      : fields_(std::move(fields)), typed_(typed), left_(count) {
    views_.assign(fields_.begin(), fields_.end());
    values_.resize(fields_.size());
  }

  // left_ is tested before it drops, so a count of n serves exactly n records. Text mode hands out
  // the same views each time, and typed mode rewrites the held values in place.
  Result<std::optional<Record>> next() override {
    if (left_-- == 0) return std::optional<Record>();
    if (!typed_) return std::optional<Record>(Record(views_));
    // A driver refills its row in place: text into the buffers it holds.
    for (std::size_t i = 0; i < fields_.size(); ++i) values_[i].assignText(fields_[i]);
    return std::optional<Record>(Record::typed(values_));
  }

 private:
  std::vector<std::string> fields_;
  std::vector<std::string_view> views_;
  std::vector<Value> values_;
  bool typed_;
  int left_;
};

// Formats every row as a CSV line into one reused buffer, as the file
// destinations do.
class CsvLineDestination final : public Destination {
 public:
  CsvLineDestination()
      : Destination(DestinationSpec{connection::ConnType::csv, {}, {}, {}, "job"}) {}

  PlainStatus writeHeader() override { return {}; }
  // Clearing keeps the string's capacity, so after the first row a line of the same length needs
  // no new memory.
  PlainStatus write(RowView row, std::int64_t) override {
    line.clear();
    return RowToCSV(line, row, ",", "\"", "LF");
  }
  void finalize() noexcept override {}

  std::string line;

 protected:
  PlainStatus open(vars::VariableStore&) override { return {}; }
  Status complete() override { return {}; }
};

// Counts heap allocations over a whole run and expects 1000 rows to cost exactly what one row
// costs, so no allocation may grow with the row count. Each of the two mappings runs once with
// text fields and once with typed values.
TEST(RowPipelineTest, RowsAfterTheFirstAllocateNothing) {
  auto trimmed = field("1");
  trimmed.trim_space = true;
  auto constant = field("a constant longer than any inline text");
  constant.source_is_value = true;
  // Expressions whose own results need no heap: what is measured is the
  // path around them (binding the row, the clock, the compiled programs).
  auto doubled = field("3");
  // this is the field's own value. Here 12345 * 2 plus the 28-character length of field 0 gives
  // 24718, the figure checked below.
  doubled.apply_expression = "mapping.int.this * 2 + len(mapping.string.0)";
  auto verdict = field("x");
  verdict.source_is_expression = true;
  // Field 4 reads as true and field 1 is not 'x', so every row gets kept.
  verdict.column_source =
      "mapping.bool.4 && mapping.string.1 != 'x' ? 'kept' : 'odd'";
  // For these fields the skip rule is false on every row: 12345 is neither negative nor over 1e9,
  // and field 2 is not 'skip'. Every row is therefore inserted.
  const struct {
    const char* name;
    std::vector<package::dataflowMapping> mapping;
    std::optional<std::string> skipRule;
  } cases[] = {
      {"fields and a constant", {field("0"), trimmed, field("2"), constant}, std::nullopt},
      {"expressions and a skip rule",
       {field("0"), trimmed, field("2"), doubled, field("4"), verdict},
       "mapping.int.3 < 0 || mapping.string.2 == 'skip' || mapping.float.3 > 1e9"},
  };
  // Every text is longer than a string's inline buffer.
  const std::vector<std::string> fields = {"a first field of some length",
                                           "   a padded, quoted \"second\" field   ",
                                           "a third field\nwith a line break", "12345", "true"};
  for (const auto& test : cases) {
    const MappingPlan plan = planOf(test.mapping, "PLA");
    for (const bool typed : {false, true}) {
      SCOPED_TRACE(std::string(test.name) + (typed ? ", typed values" : ", text fields"));
      // Builds a fresh destination, pipeline and source before the counter starts. It then runs
      // the given number of copies of the record and returns the allocations counted during the
      // run.
      const auto allocationsFor = [&](int rows) {
        CsvLineDestination destination;
        RowPipeline pipeline(plan, destination,
                             PipelineSettings{.jobID = "PLA", .skipRule = test.skipRule});
        RepeatingSource source(fields, typed, rows);
        const korvel::testing::AllocationCounter counter;
        const auto ran = pipeline.run(source);
        EXPECT_TRUE(ran) << (ran ? "" : ran.error().message);
        EXPECT_EQ(pipeline.counts().inserted, rows);
        if (test.skipRule) {
          EXPECT_NE(destination.line.find(",24718,true,kept"), std::string::npos);
        }
        return counter.count();
      };
      // The first run of the binary sets up what lives for the process (the
      // logger's clock and zone, the compiled expressions of the job), which
      // is not the per-row path.
      allocationsFor(1);
      // The second one-row run is the baseline; the run before it only warms up.
      const std::size_t oneRow = allocationsFor(1);
      EXPECT_EQ(allocationsFor(1000), oneRow);
    }
  }
}

// Values of a megabyte and more are taken from the JSON and XML sources
// whole rather than copied: each reaches the row intact, a value two entries
// read or one that is trimmed is still copied, and no row sees the buffer
// of the large value before it.
TEST(RowPipelineTest, LargeSourceValuesReachTheRowIntact) {
  // Both values pass a megabyte and end in a distinct marker character, so a value cut short or
  // read from the wrong buffer fails the comparison.
  const std::string big1 = std::string(1 << 20, 'a') + "1";
  const std::string big2 = std::string((1 << 20) + 5, 'b') + "2";
  // Row 2 is small, and row 3 is padded with two spaces on each side. Row 4's big holds an object,
  // which the expectations show read as empty text, not null.
  const std::string json = R"([{"id":"1","big":")" + big1 + R"("},{"id":"2","big":" s "},)" +
                           R"({"id":"3","big":"  )" + big2 + R"(  "},{"id":"4","big":{"c":"k"}}])";
  // The XML mirrors the JSON rows. Row 3's value sits in CDATA with its padding, and row 4 mixes
  // text with a child element, which also reads as empty text.
  const std::string xml = "<r><row><id>1</id><big>" + big1 + "</big></row><row><id>2</id>" +
                          "<big> s </big></row><row><id>3</id><big><![CDATA[  " + big2 +
                          "  ]]></big></row><row><id>4</id><big>" + big1 + "<c>k</c></big></row></r>";
  package::dataflowMapping trimmedBig = field("big");
  trimmedBig.trim_space = true;
  using Rows = std::vector<std::vector<std::string>>;
  const std::vector<package::dataflowMapping> alone = {field("id"), field("big")};
  // In twice, big is read by two entries and the second is trimmed, so the trimmed copy loses the
  // padding of rows 2 and 3.
  const std::vector<package::dataflowMapping> twice = {field("id"), field("big"), trimmedBig};
  const Rows aloneRows = {{"1", big1}, {"2", " s "}, {"3", "  " + big2 + "  "}, {"4", ""}};
  const Rows twiceRows = {
      {"1", big1, big1}, {"2", " s ", "s"}, {"3", "  " + big2 + "  ", big2}, {"4", "", ""}};
  for (const bool isXml : {false, true}) {
    for (const auto& [mapping, expected] : {std::pair{alone, aloneRows}, {twice, twiceRows}}) {
      // Slot addressing lets entries name source fields, and optionsFor derives the source options
      // from the same mapping.
      const MappingPlan plan =
          MappingPlan::build("PL", mapping, FieldAddressing::slot).value();
      RecordingDestination destination;
      RowPipeline pipeline(plan, destination, PipelineSettings{.jobID = "PL", .jobName = "job"});
      const auto options = sources::testing::optionsFor(mapping);
      auto input = sources::testing::textInput(isXml ? xml : json, 4093);
      auto source = isXml ? sources::makeXmlSource(std::move(input), "row", options)
                          : sources::makeJsonSource(std::move(input), "", options);
      ASSERT_TRUE(pipeline.run(*source));
      EXPECT_EQ(destination.rows, expected) << (isXml ? "xml" : "json") << " " << mapping.size();
    }
  }
}

// The row loop over a source read on its own thread: everything the run
// shows is as when the loop reads the source itself.
TEST(ReadAheadPipeline, SameRowsCountsAndWorkflowAsOneThread) {
  const MappingPlan plan = planOf({field("0"), field("1")}, "RA");
  // Everything a run can show: its error text, the written rows, all three counts and how many
  // times foreachRow ran. The defaulted == compares all of them.
  struct Outcome {
    std::string error;
    std::vector<std::vector<std::string>> rows;
    std::int64_t inserted, skipped, errors;
    int workflowRuns;
    bool operator==(const Outcome&) const = default;
  };
  // Runs the 1500 numbered records through a fresh pipeline, optionally behind a ReadAheadSource.
  // It fails the workflow on run number failWorkflowAt, and a value of 0 never matches, so the
  // workflow never fails.
  const auto run = [&](bool readAhead, PipelineSettings settings, std::set<std::string> refused,
                       int failWorkflowAt) {
    RecordingDestination destination;
    destination.refused = std::move(refused);
    int workflowRuns = 0;
    settings.jobID = "RA";
    settings.foreachRow = [&]() -> Status {
      if (++workflowRuns == failWorkflowAt) return Fail(8012, {}, "workflow failed");
      return {};
    };
    RowPipeline pipeline(plan, destination, settings);
    std::unique_ptr<sources::Source> source =
        std::make_unique<ListSource>(numbered(1500), RowErrorScope::write);
    if (readAhead) source = std::make_unique<sources::ReadAheadSource>(std::move(source));
    const auto result = pipeline.run(*source);
    return Outcome{result ? "" : result.error().message, destination.rows,
                   pipeline.counts().inserted, pipeline.counts().skipped,
                   pipeline.counts().errors, workflowRuns};
  };
  // The cases cover a full run and each way a run can stop early. These are rowsToTransfer, a
  // refused row 700 ending it, and the workflow failing on its 600th run, plus ignored refusals
  // that include the last record.
  const struct {
    const char* name;
    PipelineSettings settings;
    std::set<std::string> refused;
    int failWorkflowAt = 0;
  } cases[] = {
      {"every row", {}, {}},
      {"omitted rows, then rows_to_transfer", {.rowsToTransfer = 1000, .omitRows = 3}, {}},
      {"skip rule", {.skipRule = "mapping.int.0 % 3 == 0"}, {}},
      {"ignored row errors", {.ignoreRowError = true}, {"7", "900", "1500"}},
      {"a row error ends the run", {}, {"700"}},
      {"the workflow fails", {}, {}, 600},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const Outcome oneThread = run(false, test.settings, test.refused, test.failWorkflowAt);
    EXPECT_EQ(run(true, test.settings, test.refused, test.failWorkflowAt), oneThread);
    // Each case must write more than 500 rows, so the comparison covers many rows before any early
    // end.
    EXPECT_GT(oneThread.rows.size(), 500u);
  }
}

// The row number in the message is the 0-based index plus one. A vars destination is said to be
// processing the row and a json one inserting it, and the row data part is added only when a row
// is passed.
TEST(RowInsertingErrorTest, VerbFollowsTheDestination) {
  const Row row = {Value(std::string("a")), Value()};
  EXPECT_EQ(rowInsertingError(connection::ConnType::vars, 0, "bad", 8015, &row).message,
            "error processing row #1 in destination: bad - Row data: [a <nil>]");
  EXPECT_EQ(rowInsertingError(connection::ConnType::json, 4, "bad", 8015, nullptr).message,
            "error inserting row #5 in destination: bad");
}

}  // namespace
}  // namespace korvel::dataflow
