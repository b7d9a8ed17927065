/*
 * Checks the row-mapping layer: finding mapping.<type>.<index> references in text, rewriting them
 * into per-job names, turning row values into text, building a MappingPlan from package entries,
 * and running expressions and skip rules over a Row. A plan from MappingPlan::build hands its
 * expressions() to MappingExpressions, which evaluates them in plan order against one row and
 * writes each result back into it. SkipRule takes a rule text and decides per row whether it is
 * skipped. Failures come back as ErrorFmt values, and the tests pin their codes and some of their
 * messages.
 */
#include "dataflow/mapping.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::dataflow {
namespace {

// A reference is "mapping.", a type, a dot and an index. Only the first two pieces of this sample
// match: "mapping.Int.1" has a capitalised type and "mapping.x." has no index. Each match reports
// its offset, type, index text and length.
TEST(RowReferenceTest, FindsReferencesLeftToRight) {
  const auto found =
      findRowReferences("mapping.int.0 + mapping.string.this > mapping.Int.1 mapping.x.");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].offset, 0u);
  EXPECT_EQ(found[0].type, "int");
  EXPECT_EQ(found[0].index, "0");
  EXPECT_EQ(found[1].type, "string");
  EXPECT_EQ(found[1].index, "this");
  // Length spans the whole reference, so the second match covers all 19 characters of
  // mapping.string.this.
  EXPECT_EQ(found[1].length, std::string("mapping.string.this").size());
  // Digits run as far as they go; the rest is ordinary text.
  const auto digits = findRowReferences("mapping.float.12abc");
  ASSERT_EQ(digits.size(), 1u);
  EXPECT_EQ(digits[0].index, "12");
  // Each of these lacks one part: the dot after mapping, the type, or the index.
  EXPECT_TRUE(findRowReferences("mappingx.int.0 mapping..0 mapping.int.").empty());
}

TEST(RowReferenceTest, RewritesToGeneratedNames) {
  // The third argument is appended after the index in each generated name, so index 0 with 4 gives
  // job_J1_mapping_int_04. A reference written twice is rewritten at both places but listed once.
  const RowExpression mapped = rewriteRowExpression("J1", "mapping.int.0 + mapping.int.0 * 2", 4);
  EXPECT_EQ(mapped.rewritten, "job_J1_mapping_int_04 + job_J1_mapping_int_04 * 2");
  ASSERT_EQ(mapped.references.size(), 1u);
  EXPECT_EQ(mapped.references[0].type, "int");

  const RowExpression rule =
      rewriteRowExpression("J1", "mapping.string.this == mapping.bool.2", {});
  EXPECT_EQ(rule.rewritten, "job_J1_mapping_string_this == job_J1_mapping_bool_2");
  EXPECT_EQ(rule.references.size(), 2u);
}

TEST(RowReferenceTest, TextFormsOfRowValues) {
  // Null gives empty text, booleans give 1 and 0, and a double is written in full digits, so 1e23
  // becomes a 1 followed by 23 zeros.
  EXPECT_EQ(varValuesTypes(Value(std::string("x"))).value(), "x");
  EXPECT_EQ(varValuesTypes(Value()).value(), "");
  EXPECT_EQ(varValuesTypes(Value(std::int64_t{-3})).value(), "-3");
  EXPECT_EQ(varValuesTypes(Value(true)).value(), "1");
  EXPECT_EQ(varValuesTypes(Value(false)).value(), "0");
  EXPECT_EQ(varValuesTypes(Value(0.5)).value(), "0.5");
  EXPECT_EQ(varValuesTypes(Value(1e23)).value(), "100000000000000000000000");
  // The kinds database sources deliver besides those above.
  EXPECT_EQ(varValuesTypes(Value(Bytes{std::string("h\0i", 3)})).value(), std::string("h\0i", 3));
  // Trailing zeros of a decimal are dropped, so 12.500 becomes 12.5, while NaN is kept as its
  // text.
  EXPECT_EQ(varValuesTypes(Value(Decimal{"12.500"})).value(), "12.5");
  EXPECT_EQ(varValuesTypes(Value(Decimal{"NaN"})).value(), "NaN");
  EXPECT_EQ(varValuesTypes(Value(BigInt{"-170141183460469231731687303715884105728"})).value(),
            "-170141183460469231731687303715884105728");
  // A UTC time with 500 ms past the second: the fraction is written without trailing zeros as .5,
  // then the numeric offset and the zone name follow.
  const DateTime at{
      Instant(std::chrono::sys_days{std::chrono::year{2021} / 3 / 4} + std::chrono::hours{5} +
                  std::chrono::minutes{6} + std::chrono::seconds{7},
              std::chrono::milliseconds{500}),
      Zone::utc()};
  EXPECT_EQ(varValuesTypes(Value(at)).value(), "2021-03-04 05:06:07.5 +0000 UTC");
  // A map has no text form, so the conversion fails with code 8065 instead of producing text.
  const auto map = varValuesTypes(Value(ValueMap{}));
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().code, 8065);
}

// Where an entry sets several source flags, one kind wins: variable over expression, expression
// over value. An apply_expression leaves entry 0 a field at position 2 but still puts it in
// expressions(), while entry 1's expression flag adds nothing because it became a variable; the
// list therefore holds positions 0 and 2. Entry 3 is a constant also listed in omitted(), and "-1"
// builds but is marked as not a valid position.
TEST(MappingPlanTest, KindsInOrderOfPrecedence) {
  std::vector<package::dataflowMapping> mapping(5);
  mapping[0].column_source = "2";
  mapping[0].apply_expression = "mapping.string.this";
  mapping[1].column_source = "V";
  mapping[1].source_is_variable = true;
  mapping[1].source_is_expression = true;
  mapping[2].column_source = "1 + 1";
  mapping[2].source_is_expression = true;
  mapping[2].source_is_value = true;
  mapping[3].column_source = "const";
  mapping[3].source_is_value = true;
  mapping[3].omit = true;
  mapping[4].column_source = "-1";
  const auto plan = MappingPlan::build("P", mapping, FieldAddressing::position);
  ASSERT_TRUE(plan);
  const auto& entries = plan->entries();
  EXPECT_EQ(entries[0].kind, MappingKind::field);
  EXPECT_EQ(entries[0].position, 2u);
  EXPECT_EQ(entries[1].kind, MappingKind::variable);
  EXPECT_EQ(entries[2].kind, MappingKind::expression);
  EXPECT_EQ(entries[3].kind, MappingKind::constant);
  EXPECT_FALSE(entries[4].positionValid);
  ASSERT_EQ(plan->expressions().size(), 2u);
  EXPECT_EQ(plan->expressions()[0].position, 0u);
  EXPECT_EQ(plan->expressions()[1].position, 2u);
  EXPECT_EQ(plan->omitted(), std::vector<std::size_t>{3});
}

// Under position addressing a non-numeric column_source fails the build with code 8060. The same
// entries under variable addressing become variable lookups instead.
TEST(MappingPlanTest, FieldPositionsMustBeIntegers) {
  std::vector<package::dataflowMapping> mapping(1);
  mapping[0].column_source = "name";
  const auto plan = MappingPlan::build("P", mapping, FieldAddressing::position);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().code, 8060);
  EXPECT_EQ(plan.error().message, "cannot use \"name\" in columns_source like index of column");
  // The variable source reads such entries as variable names.
  const auto vars = MappingPlan::build("P", mapping, FieldAddressing::variable);
  ASSERT_TRUE(vars);
  EXPECT_EQ(vars->entries()[0].kind, MappingKind::variable);
}

// Expressions run in plan order on the same row and write their results back as text. Row[1]
// becomes 20 * 2 = "40", and the next expression reads that new value, giving 40 + 1 = "41".
TEST(MappingExpressionsTest, LaterExpressionsSeeEarlierResults) {
  std::vector<package::dataflowMapping> mapping(3);
  mapping[0].column_source = "0";
  mapping[1].column_source = "mapping.int.0 * 2";
  mapping[1].source_is_expression = true;
  mapping[2].column_source = "mapping.int.1 + 1";
  mapping[2].source_is_expression = true;
  const auto plan = MappingPlan::build("MX1", mapping, FieldAddressing::position);
  ASSERT_TRUE(plan);
  MappingExpressions expressions("MX1", plan->expressions());
  Row row = {Value(std::string("20")), Value(), Value()};
  ASSERT_TRUE(expressions.apply(row));
  EXPECT_EQ(row[1], Value(std::string("40")));
  EXPECT_EQ(row[2], Value(std::string("41")));
}

TEST(MappingExpressionsTest, FailuresCarryTheirCodes) {
  // Builds a plan whose only expression is the given one, runs it over the row ["abc", null], and
  // returns the error the run ends with.
  const auto failure = [](std::string expression) {
    std::vector<package::dataflowMapping> mapping(2);
    mapping[0].column_source = "0";
    mapping[1].column_source = std::move(expression);
    mapping[1].source_is_expression = true;
    const auto plan = MappingPlan::build("MX2", mapping, FieldAddressing::position);
    MappingExpressions expressions("MX2", plan->expressions());
    Row row = {Value(std::string("abc")), Value()};
    return expressions.apply(row).error();
  };
  // The row's highest index is 1, so index 5 fails with 8064, and the message names both the
  // expression and that maximum.
  const ErrorFmt beyond = failure("mapping.int.5");
  EXPECT_EQ(beyond.code, 8064);
  EXPECT_EQ(
      beyond.message,
      "error calling index 5 in error expression <<mapping.int.5>> where record max index is 1");
  // An index too large for an integer is reported with the same code as one past the row's end.
  EXPECT_EQ(failure("mapping.int.99999999999999999999999").code, 8064);
  // Reading "abc" as a date fails with 8066, while using it as an int in arithmetic fails with
  // 8068.
  EXPECT_EQ(failure("mapping.date.0").code, 8066);
  EXPECT_EQ(failure("mapping.int.0 + 1").code, 8068);
}

TEST(SkipRuleTest, DecidesPerRowAndReportsFailures) {
  // The rule is evaluated per row: "12" is read as 12 and skipped since it is over 10, "3" is
  // kept, and "x" cannot be read as an int, which gives 8069.
  SkipRule rule("SK1", "mapping.int.0 > 10");
  EXPECT_TRUE(rule.skips(Row{Value(std::string("12"))}).value());
  EXPECT_FALSE(rule.skips(Row{Value(std::string("3"))}).value());
  const auto failed = rule.skips(Row{Value(std::string("x"))});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 8069);

  // The constructor accepts a rule that does not parse. The failure surfaces from skips with code
  // 8067 and quotes the rule between << and >>.
  SkipRule broken("SK2", "mapping.int.0 >");
  const auto compile = broken.skips(Row{Value(std::string("1"))});
  ASSERT_FALSE(compile);
  EXPECT_EQ(compile.error().code, 8067);
  EXPECT_NE(compile.error().message.find("<<mapping.int.0 >>>"), std::string::npos);

  // Reading index 3 of a one-value row fails with the same out-of-range code that mapping
  // expressions use.
  SkipRule beyond("SK3", "mapping.int.3 > 1");
  EXPECT_EQ(beyond.skips(Row{Value()}).error().code, 8064);
}

}  // namespace
}  // namespace korvel::dataflow
