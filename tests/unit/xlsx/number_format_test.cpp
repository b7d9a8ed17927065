/*
 * Tests NumberFormat by parsing a format code and rendering a double as a spreadsheet cell would
 * show it, through the helper shown. It also tests the built-in format table and the conversions
 * between column letters and numbers. The cases are tables of code, value and expected text walked
 * by one loop, with the 1900 date system unless a test says otherwise.
 */
#include "xlsx/number_format.h"

#include <string>

#include <gtest/gtest.h>

#include "xlsx/column_name.h"

namespace korvel::xlsx {
namespace {

// Each call parses the code afresh and renders into an empty string, so the result is exactly what
// render appends.
std::string shown(std::string_view code, double value,
                  DateSystem system = DateSystem::from1900) {
  std::string out;
  NumberFormat::parse(code).render(value, system, out);
  return out;
}

struct Case {
  std::string_view code;
  double value;
  std::string_view expected;
};

TEST(NumberFormatTest, NumbersAsTheSheetShowsThem) {
  // Digits are rounded half away from zero (2.5 gives 3, -2.5 gives -3), and a result that rounds
  // to zero loses its sign. Each trailing comma divides by 1000: 1234567 becomes 1234.567 and so
  // 1235; with two commas, 1.2345 shows as 1.2. A negative section gets the absolute value, an
  // empty zero section shows nothing, and a [condition] picks the section by value.
  const Case cases[] = {
      {"General", 0.1 + 0.2, "0.3"},
      {"General", 1234567.5, "1234567.5"},
      {"General", -42, "-42"},
      {"General", 1e20, "1E+20"},
      {"General", 1.5e-11, "1.5E-11"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0.00", 0.125, "0.13"},
      {"0.00", 1.005, "1.01"},  // rounded on the 15 kept digits, not the binary value
      {"0.00", -0.001, "0.00"},
      {"0.00", 0, "0.00"},
      {"#,##0.000", 0, "0.000"},
      {"0.00E+00", 0, "0.00E+00"},
      {"0.0%", 1e308, "1E+308"},  // past the largest double once scaled
      {"#,##0", 1234567.4, "1,234,567"},
      {"#,##0.00", -1234.5, "-1,234.50"},
      {"#,##0", 12, "12"},
      {"#,", 1234567, "1235"},
      {"0.0,,\"M\"", 1234567, "1.2M"},
      {"0%", 0.256, "26%"},
      {"0.00%", 0.5, "50.00%"},
      {"#.##", 0.5, ".5"},
      {"0.0#", 3, "3.0"},
      {"0.0#", 3.14159, "3.14"},
      {"?.??", 1.5, "1.5 "},
      {"000-00-0000", 123456789, "123-45-6789"},
      {"00000", 42, "00042"},
      {"\"USD \"#,##0.00", 1234.5, "USD 1,234.50"},
      {"#,##0\\ \"kg\"", 1500, "1,500 kg"},
      {"[$€-407] #,##0.00", 3.5, "€ 3.50"},
      {"0.00;(0.00)", -3.5, "(3.50)"},
      {"0.00;[Red](0.00);\"zero\"", 0, "zero"},
      {"0;-0;;@", 0, ""},
      {"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_)", -5, " (5)"},
      {"[>=1000]#,##0,\"K\";0", 25000, "25K"},
      {"[>=1000]#,##0,\"K\";0", 999, "999"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E+00", 0.000123, "1.23E-04"},
      {"##0.0E+0", 12345, "12.3E+3"},
      {"# ?/?", 1.5, "1.5"},  // fractions are shown as General
      {"@", 12.5, "12.5"},
      {"\"Yes\";\"Yes\";\"No\"", 0, "No"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.code, c.value), c.expected) << c.code << " " << c.value;
}

TEST(NumberFormatTest, DatesAndTimes) {
  // The whole part of a serial counts days and the fraction gives the time of day, so .75 is 18 h.
  // Bracketed elapsed units do not wrap: 1.5 days gives 36 h. 0.999999 rounds up to the next whole
  // second, which is midnight. Serials with no date become General.
  const Case cases[] = {
      {"d/m/yyyy", 45356, "5/3/2024"},
      {"dd/mm/yy", 45356, "05/03/24"},
      {"yyyy-mm-dd hh:mm:ss", 45356.75, "2024-03-05 18:00:00"},
      {"dddd, mmmm d", 45356, "Tuesday, March 5"},
      {"ddd mmm", 45356, "Tue Mar"},
      {"mmmmm", 45356, "M"},
      {"h:mm AM/PM", 0.75, "6:00 PM"},
      {"h:mm am/pm", 0.25, "6:00 am"},
      {"hh:mm A/P", 0.5, "12:00 P"},
      {"h:mm:ss", 0.999999, "0:00:00"},  // rounds into the next day
      {"hh:mm:ss.00", 0.5 + 1.5 / 86400, "12:00:01.50"},
      {"mm:ss", 90.0 / 86400, "01:30"},
      {"[h]:mm", 1.5, "36:00"},
      {"[mm]:ss", 1.0 / 24, "60:00"},
      {"[s]", 0.5, "43200"},
      {"yyyy-mm-dd", 60, "1900-02-29"},  // the day the 1900 system counts but never was
      {"yyyy-mm-dd", 59, "1900-02-28"},
      {"yyyy-mm-dd", 61, "1900-03-01"},
      {"yyyy-mm-dd", 1, "1900-01-01"},
      {"yyyy-mm-dd", 0, "1900-01-00"},
      {"dddd", 1, "Sunday"},
      {"mm-dd-yy", 45356, "03-05-24"},
      {"yyyy-mm-dd", -1, "-1"},  // no date before the first day: General
      {"yyyy-mm-dd", 3e6, "3000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.code, c.value), c.expected) << c.code << " " << c.value;
}

TEST(NumberFormatTest, The1904SystemCountsFromItsOwnFirstDay) {
  // In the 1904 system serial 0 is that system's first day, not day zero.
  EXPECT_EQ(shown("yyyy-mm-dd", 0, DateSystem::from1904), "1904-01-01");
  EXPECT_EQ(shown("yyyy-mm-dd", 43894, DateSystem::from1904), "2024-03-05");
  EXPECT_EQ(shown("dddd", 0, DateSystem::from1904), "Friday");
}

TEST(NumberFormatTest, BuiltinTable) {
  // Some ids in the range have no built-in code, and 164 lies past the table.
  EXPECT_EQ(builtinFormatCode(14), "mm-dd-yy");
  EXPECT_EQ(builtinFormatCode(49), "@");
  EXPECT_FALSE(builtinFormatCode(23).has_value());
  EXPECT_FALSE(builtinFormatCode(164).has_value());
}

TEST(ColumnNameTest, NamesAndNumbers) {
  // Letters count in base 26 with A as 1 and any case; for XFD, 24 × 676 + 6 × 26 + 4 = 16384, the
  // last column accepted, so XFE fails.
  EXPECT_EQ(*columnNumber("A"), 1u);
  EXPECT_EQ(*columnNumber("b"), 2u);
  EXPECT_EQ(*columnNumber("AA"), 27u);
  EXPECT_EQ(*columnNumber("xfd"), 16384u);
  for (const char* bad : {"", "1A", "A1", "XFE", "AAAA", "Ä"}) EXPECT_FALSE(columnNumber(bad)) << bad;
  EXPECT_EQ(columnName(1), "A");
  EXPECT_EQ(columnName(27), "AA");
  EXPECT_EQ(columnName(16384), "XFD");
  // referenceColumn gives a zero-based index from the letters of a cell reference, so C is 2, and
  // a reference without letters fails.
  EXPECT_EQ(referenceColumn("C7"), 2u);
  EXPECT_FALSE(referenceColumn("7"));
}

}  // namespace
}  // namespace korvel::xlsx
