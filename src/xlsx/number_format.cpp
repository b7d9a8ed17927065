/*
 * Turns spreadsheet number-format codes into sections of tokens and renders a double as text
 * through them. parse splits a code at unquoted semicolons and tokenizes each section. A date
 * section then has each m or mm settled as month or minute, while a number section has its commas
 * settled as grouping or scaling. render asks choose for the section that fits the value, possibly
 * dropping the sign, then runs renderDate or renderNumber. If the section is marked unrenderable
 * or the renderer returns false, the partial output is cut back and General is written instead.
 * roundedDigits does the decimal rounding to 15 significant digits for both number and General
 * output.
 */
#include "xlsx/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <date/date.h>
#include <fmt/format.h>

namespace korvel::xlsx {
namespace {

using Kind = NumberFormat::TokenKind;
using Token = NumberFormat::Token;
using Section = NumberFormat::Section;

// The locale-free codes of the built-in table; ids 5 to 8 and 41 to 44 are
// the currency and accounting formats of an English locale.
constexpr std::array<std::pair<unsigned, std::string_view>, 36> kBuiltins{{
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);\\(\"$\"#,##0\\)"},
    {6, "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
    {7, "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
    {8, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
}};

// Indexed by month minus one; mmm takes the first three letters, mmmm the whole name and mmmmm the
// first letter.
constexpr std::array<std::string_view, 12> kMonths{"January", "February", "March",     "April",
                                                   "May",     "June",     "July",      "August",
                                                   "September", "October", "November", "December"};
// Indexed by DateParts::weekday, where 0 is Sunday.
constexpr std::array<std::string_view, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};

// A spreadsheet keeps 15 significant digits.
constexpr int kPrecision = 15;
// Serial of 9999-12-31, the last day a sheet shows.
constexpr double kLastSerial = 2958465.0;

// Folds only ASCII A to Z; every other byte, including UTF-8 bytes, passes unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive, so both "GENERAL" and "General" match the prefix "general"; a text shorter
// than the prefix never matches.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != lower(prefix[i])) return false;
  return true;
}

// The 0, # and ? placeholders; comma resolution, fraction detection and digit placement all rely
// on this set.
bool isDigitToken(Kind kind) {
  return kind == Kind::digitZero || kind == Kind::digitHash || kind == Kind::digitSpace;
}

// Month counts as a date token, so any month token makes a section a date section in parseSection.
bool isDateToken(Kind kind) {
  switch (kind) {
    case Kind::year:
    case Kind::month:
    case Kind::day:
    case Kind::hour:
    case Kind::minute:
    case Kind::second:
    case Kind::subsecond:
    case Kind::ampm:
    case Kind::elapsedHours:
    case Kind::elapsedMinutes:
    case Kind::elapsedSeconds:
      return true;
    default:
      return false;
  }
}

// The length of the UTF-8 character starting at `text[at]`.
std::size_t characterLength(std::string_view text, std::size_t at) {
  // Counts the lead byte plus any following continuation bytes of the form 10xxxxxx; a character
  // cut off at the end of the text yields a shorter length, never one past the end.
  std::size_t length = 1;
  while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
    ++length;
  return length;
}

// Always returns at least one section; "0;;" yields three, the last two empty. A semicolon inside
// quotes or brackets, or right after \, _ or *, does not split.
std::vector<std::string_view> splitSections(std::string_view code) {
  std::vector<std::string_view> sections;
  std::size_t start = 0;
  bool quoted = false;
  bool bracket = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      quoted = c != '"';
    } else if (bracket) {
      bracket = c != ']';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      bracket = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Skips the escaped, padding or fill byte so that "\;" or "_;" stays inside the section;
      // skipping one byte is enough because a UTF-8 continuation byte is never a semicolon.
      ++i;
    } else if (c == ';') {
      sections.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last semicolon, which may be empty.
  sections.push_back(code.substr(start));
  return sections;
}

// Only `text` is lowered, so `letter` must be given in lower case; "YYyy" with 'y' gives 4.
std::size_t runLength(std::string_view text, std::size_t at, char letter) {
  std::size_t n = 0;
  while (at + n < text.size() && lower(text[at + n]) == letter) ++n;
  return n;
}

// Adjacent literals merge into one token, so a quoted "$" followed by \( becomes a single literal.
void addLiteral(Section& section, std::string_view text) {
  if (!section.tokens.empty() && section.tokens.back().kind == Kind::literal) {
    section.tokens.back().text.append(text);
  } else {
    section.tokens.push_back({Kind::literal, std::string(text), 0});
  }
}

// The bracketed part of a code: elapsed time, a currency and locale, a
// condition or a colour (which text output has no use for).
void parseBracket(Section& section, std::string_view inside) {
  // An empty "[]" adds nothing.
  if (inside.empty()) return;
  const char first = lower(inside[0]);
  // The whole bracket must be a run of one letter, so [hh] gives elapsed hours of width 2, while
  // [hm] falls through and is ignored.
  if ((first == 'h' || first == 'm' || first == 's') &&
      runLength(inside, 0, first) == inside.size()) {
    const Kind kind = first == 'h'   ? Kind::elapsedHours
                      : first == 'm' ? Kind::elapsedMinutes
                                     : Kind::elapsedSeconds;
    section.tokens.push_back({kind, {}, static_cast<int>(inside.size())});
    return;
  }
  // Currency: the text between $ and the first dash becomes a literal and the part after the dash
  // is dropped; with no dash, everything after $ is kept.
  if (inside[0] == '$') {
    const auto dash = inside.find('-');
    addLiteral(section, inside.substr(1, dash == std::string_view::npos ? dash : dash - 1));
    return;
  }
  // A condition takes a one- or two-character operator, and the rest of the bracket must parse
  // entirely as a number. Other brackets, such as colours, add nothing.
  if (first == '<' || first == '>' || first == '=') {
    std::size_t opLength = 1;
    if (inside.size() > 1 && (inside[1] == '=' || inside[1] == '>')) opLength = 2;
    NumberFormat::Condition condition{std::string(inside.substr(0, opLength)), 0};
    const std::string_view number = inside.substr(opLength);
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), condition.operand);
    // A malformed operand makes the whole section unrenderable, so render falls back to General.
    if (error != std::errc() || end != number.data() + number.size()) {
      section.renderable = false;
      return;
    }
    section.condition = std::move(condition);
  }
}

// Minutes follow an hour or precede a second; any other m is a month.
void resolveMonthsAndMinutes(Section& section) {
  auto& tokens = section.tokens;
  // Walks from `i` in direction `step` over literals and other tokens and returns the nearest date
  // token of any kind, month included, or null; "h:mm" thus sees the hour across the colon
  // literal.
  const auto neighbour = [&](std::size_t i, int step) -> const Token* {
    for (auto j = static_cast<std::ptrdiff_t>(i) + step;
         j >= 0 && j < static_cast<std::ptrdiff_t>(tokens.size()); j += step) {
      const Token& token = tokens[static_cast<std::size_t>(j)];
      if (isDateToken(token.kind) && token.kind != Kind::month) return &token;
      if (token.kind == Kind::month) return &token;
    }
    return nullptr;
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Only m and mm can be minutes; mmm and longer are always months.
    if (tokens[i].kind != Kind::month || tokens[i].width > 2) continue;
    const Token* before = neighbour(i, -1);
    const Token* after = neighbour(i, 1);
    const bool afterHour = before != nullptr && (before->kind == Kind::hour ||
                                                 before->kind == Kind::elapsedHours);
    const bool beforeSecond = after != nullptr && (after->kind == Kind::second ||
                                                   after->kind == Kind::elapsedSeconds);
    // "h:mm" has an hour before it and becomes a minute; "mm:ss" has a second after it and becomes
    // a minute; "mm-dd" stays a month. Tokens are changed in place from left to right.
    if (afterHour || beforeSecond) tokens[i].kind = Kind::minute;
  }
}

// Commas between digit placeholders group thousands; commas after the last
// integer placeholder divide by a thousand each.
void resolveCommas(Section& section) {
  // Rebuilds the token list without the commas that group or scale.
  std::vector<Token> kept;
  const auto& tokens = section.tokens;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != Kind::comma) {
      kept.push_back(tokens[i]);
      continue;
    }
    // A run of adjacent commas is judged as one, by the tokens on either side of the whole run.
    std::size_t next = i + 1;
    while (next < tokens.size() && tokens[next].kind == Kind::comma) ++next;
    const bool afterDigit = !kept.empty() && isDigitToken(kept.back().kind);
    const bool beforeDigit = next < tokens.size() && isDigitToken(tokens[next].kind);
    // In "#,##0" the comma sits between placeholders and turns on grouping. In "0,," both commas
    // follow the last digit with nothing after, adding 2 to scaleThousands. A comma that follows
    // no digit stays as a literal.
    if (afterDigit && beforeDigit) {
      section.grouping = true;
    } else if (afterDigit) {
      section.scaleThousands += static_cast<int>(next - i);
      // Resumes after the run, since every comma in it was counted above.
      i = next - 1;
    } else {
      kept.push_back({Kind::literal, ",", 0});
    }
  }
  section.tokens = std::move(kept);
}

// Tokenizes in one pass: quotes, escapes and brackets first, then keywords, placeholders and date
// letters. Anything else becomes literal text. Only the first point is a decimal point, and isDate
// turns on at the first date letter.
Section parseSection(std::string_view code) {
  Section section;
  bool seenPoint = false;
  for (std::size_t i = 0; i < code.size();) {
    const char c = code[i];
    const char l = lower(c);
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      // An unterminated quote takes the rest of the code, and i then passes the end, which ends
      // the loop.
      const auto end = close == std::string_view::npos ? code.size() : close;
      addLiteral(section, code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\' && i + 1 < code.size()) {
      const auto n = characterLength(code, i + 1);
      addLiteral(section, code.substr(i + 1, n));
      i += 1 + n;
    } else if (c == '_' && i + 1 < code.size()) {
      addLiteral(section, " ");
      i += 1 + characterLength(code, i + 1);
    } else if (c == '*' && i + 1 < code.size()) {
      i += 1 + characterLength(code, i + 1);
    } else if (c == '[') {
      const auto close = code.find(']', i);
      const auto end = close == std::string_view::npos ? code.size() : close;
      parseBracket(section, code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (startsWithNoCase(code.substr(i), "general")) {
      section.tokens.push_back({Kind::general, {}, 0});
      // Consumes all seven letters, in any case.
      i += 7;
    } else if (startsWithNoCase(code.substr(i), "am/pm")) {
      // The original spelling is kept so renderDate can match its case; width 2 means AM/PM and
      // width 1 means A/P.
      section.tokens.push_back({Kind::ampm, std::string(code.substr(i, 5)), 2});
      i += 5;
    } else if (startsWithNoCase(code.substr(i), "a/p")) {
      section.tokens.push_back({Kind::ampm, std::string(code.substr(i, 3)), 1});
      i += 3;
    } else if (c == '0' || c == '#' || c == '?') {
      // Only a 0 run after a point, in a section that has already seen a date letter, becomes
      // subsecond; "ss.000" gives width 3. A # or ? there stays a digit token and makes the date
      // section unrenderable.
      if (c == '0' && seenPoint && section.isDate) {
        // Fractions of a second; the point before them stays as text.
        const auto n = runLength(code, i, '0');
        section.tokens.push_back({Kind::subsecond, {}, static_cast<int>(n)});
        i += n;
        continue;
      }
      section.tokens.push_back(
          {c == '0' ? Kind::digitZero : c == '#' ? Kind::digitHash : Kind::digitSpace, {}, 0});
      ++i;
    } else if (c == '.' && !seenPoint) {
      seenPoint = true;
      section.tokens.push_back({Kind::point, {}, 0});
      ++i;
    } else if (c == ',') {
      section.tokens.push_back({Kind::comma, {}, 0});
      ++i;
    } else if (c == '%') {
      // Each % multiplies by 100 in renderNumber and also shows as text.
      ++section.percent;
      addLiteral(section, "%");
      ++i;
    } else if (l == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      // "E+00" gives an exponent token with text "+" and width 2. An e not followed by a sign
      // falls through to a later branch.
      const auto n = runLength(code, i + 2, '0');
      section.tokens.push_back({Kind::exponent, std::string(1, code[i + 1]), static_cast<int>(n)});
      i += 2 + n;
    } else if (c == '@') {
      section.tokens.push_back({Kind::text, {}, 0});
      ++i;
    } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
      // The run length becomes the width, so "mmm" is month width 3; every m starts as a month
      // until resolveMonthsAndMinutes.
      const auto n = runLength(code, i, l);
      const Kind kind = l == 'y'   ? Kind::year
                        : l == 'm' ? Kind::month
                        : l == 'd' ? Kind::day
                        : l == 'h' ? Kind::hour
                                   : Kind::second;
      section.tokens.push_back({kind, {}, static_cast<int>(n)});
      section.isDate = true;
      i += n;
    } else if (c == '/') {
      // A slash right after a digit placeholder in a number section is a fraction such as "# ?/?".
      // Fractions are not rendered here, so the section falls back to General; in dates the slash
      // is only a separator.
      const bool betweenDigits = !section.tokens.empty() &&
                                 isDigitToken(section.tokens.back().kind) && !section.isDate;
      if (betweenDigits) section.renderable = false;  // fractions
      addLiteral(section, "/");
      ++i;
    } else {
      const auto n = characterLength(code, i);
      addLiteral(section, code.substr(i, n));
      i += n;
    }
  }
  // Brackets such as [h] and the am/pm keywords add date tokens without setting isDate in the
  // loop; this pass catches them.
  for (const Token& token : section.tokens)
    if (isDateToken(token.kind)) section.isDate = true;
  // A date section cannot show digit placeholders or exponents, so any of them sends the value to
  // General.
  if (section.isDate) {
    // Points and commas among date codes are text.
    for (Token& token : section.tokens) {
      if (token.kind == Kind::point) token = {Kind::literal, ".", 0};
      if (token.kind == Kind::comma) token = {Kind::literal, ",", 0};
      if (isDigitToken(token.kind) || token.kind == Kind::exponent) section.renderable = false;
    }
    resolveMonthsAndMinutes(section);
  } else {
    resolveCommas(section);
  }
  return section;
}

// The decimal digits of |value| rounded half away from zero to `places`
// fraction digits, after rounding to the digits a spreadsheet keeps.
struct Digits {
  // After roundedDigits it never starts with '0'.
  std::string integer;  // empty for a zero integer part
  // Holds exactly the requested number of places after roundedDigits.
  std::string fraction;
};

// Writes |value| in scientific form with 14 digits after the point, which gives 15 significant
// digits, then moves the point by the exponent. For 1234.5678 with 2 places, digits
// "123456780000000" and exponent 3 give integer "1234" and fraction "5678…". The '7' rounds up,
// giving "1234" and "57".
Digits roundedDigits(double value, int places) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                    std::chars_format::scientific, kPrecision - 1);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const auto e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exponentText = text.substr(e + 1);
  if (exponentText.starts_with('+')) exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  // Zero, or a value whose 15 digits are all zero, gives an empty integer and `places` zeros.
  if (digits.find_first_not_of('0') == std::string::npos)
    return {{}, std::string(static_cast<std::size_t>(places), '0')};

  // Put the point after `exponent + 1` digits, padding either side with zeros.
  const int pointAt = exponent + 1;
  // 0.00123 has exponent -3, so pointAt is -2 and two zeros are prepended; the point then goes at
  // 0, so every digit is fraction.
  if (pointAt <= 0) {
    digits.insert(0, static_cast<std::size_t>(-pointAt), '0');
  } else if (static_cast<std::size_t>(pointAt) > digits.size()) {
    digits.append(static_cast<std::size_t>(pointAt) - digits.size(), '0');
  }
  const std::size_t point = pointAt > 0 ? static_cast<std::size_t>(pointAt) : 0;
  Digits out{digits.substr(0, point), digits.substr(point)};
  if (out.fraction.size() > static_cast<std::size_t>(places)) {
    // Rounds half away from zero, since the digits are of the magnitude; only the first dropped
    // digit decides.
    const bool up = out.fraction[static_cast<std::size_t>(places)] >= '5';
    out.fraction.resize(static_cast<std::size_t>(places));
    if (up) {
      // The carry runs through integer and fraction together: 9.996 with 2 places turns "999" into
      // "000", then a leading '1' makes integer "10" and fraction "00".
      std::string all = out.integer + out.fraction;
      auto i = all.size();
      while (i > 0 && all[i - 1] == '9') all[--i] = '0';
      if (i == 0) {
        all.insert(all.begin(), '1');
      } else {
        ++all[i - 1];
      }
      out.integer = all.substr(0, all.size() - out.fraction.size());
      out.fraction = all.substr(all.size() - out.fraction.size());
    }
  }
  // Pads with zeros when there were fewer digits than places.
  out.fraction.append(static_cast<std::size_t>(places) - out.fraction.size(), '0');
  const auto firstNonZero = out.integer.find_first_not_of('0');
  // Strips leading zeros, so a zero integer part becomes empty as Digits requires.
  out.integer.erase(0, firstNonZero == std::string::npos ? out.integer.size() : firstNonZero);
  return out;
}

// Inserts a comma every three digits from the right; going right to left keeps the earlier
// positions valid: "1234567" becomes "1234,567" and then "1,234,567".
void group(std::string& integer) {
  for (auto i = static_cast<std::ptrdiff_t>(integer.size()) - 3; i > 0; i -= 3)
    integer.insert(static_cast<std::size_t>(i), 1, ',');
}

// Renders a number section; false when the section cannot show the value.
bool renderNumber(const Section& section, double value, std::string& out) {
  const auto& tokens = section.tokens;
  int integerPlaces = 0;
  int fractionPlaces = 0;
  int exponentDigits = -1;
  char exponentSign = '+';
  bool afterPoint = false;
  for (const Token& token : tokens) {
    if (token.kind == Kind::point) afterPoint = true;
    if (token.kind == Kind::exponent) {
      exponentDigits = token.width;
      exponentSign = token.text[0];
      break;
    }
    if (!isDigitToken(token.kind)) continue;
    // Placeholders after the exponent are never counted, because the loop stops at it.
    ++(afterPoint ? fractionPlaces : integerPlaces);
  }
  // "0.0%" multiplies by 100; "#,##0," divides by 1000.
  double scaled = value * std::pow(100.0, section.percent) / std::pow(1000.0, section.scaleThousands);
  int exponent = 0;
  if (exponentDigits >= 0 && scaled != 0) {
    // Engineering layouts such as ##0.0E+0 keep the exponent a multiple of
    // the integer placeholders.
    const int step = integerPlaces > 1 ? integerPlaces : 1;
    exponent = static_cast<int>(std::floor(std::log10(std::fabs(scaled))));
    // With "##0.0E+0" (step 3), 12345 has log 4 and floor(4/3)·3 is 3, so the mantissa is 12.345.
    // 0.0123 has log -2, and -2/3 floors to -1, giving -3 and a mantissa of 12.3.
    exponent = static_cast<int>(std::floor(static_cast<double>(exponent) / step)) * step;
    // With no integer placeholders, as in ".00E+00", the exponent goes one higher so the mantissa
    // falls below 1: 12345 becomes 0.12345E+5.
    if (integerPlaces == 0) exponent += 1;
    scaled /= std::pow(10.0, exponent);
  }
  // An infinite or NaN value returns false, so render falls back to General.
  if (!std::isfinite(scaled)) return false;
  Digits digits = roundedDigits(scaled, fractionPlaces);
  // With "0.0E+0", 9.99 rounds to integer "10". Dividing by ten and raising the exponent re-rounds
  // it to 1.0 with exponent 1.
  if (exponentDigits >= 0 && digits.integer.size() > static_cast<std::size_t>(std::max(integerPlaces, 1))) {
    // Rounding carried into a new digit, such as 9.99 shown with one place.
    scaled /= 10;
    ++exponent;
    digits = roundedDigits(scaled, fractionPlaces);
  }
  // The sign shows only if the rounded result is non-zero, so -0.001 with "0.00" shows "0.00".
  // choose has already removed the sign wherever a negative section was picked.
  const bool negative = value < 0 && (!digits.integer.empty() ||
                                      digits.fraction.find_first_not_of('0') != std::string::npos);
  if (negative) out.push_back('-');

  // Integer digits fill the placeholders from the right; the leftmost one
  // takes whatever is left over.
  std::string integer = digits.integer;
  // Counts 0 placeholders in the integer part; under grouping, the integer is padded to that many
  // digits: "#,#00" with 5 gives "05".
  int zeroPlaces = 0;
  for (const Token& token : tokens) {
    if (token.kind == Kind::point || token.kind == Kind::exponent) break;
    if (token.kind == Kind::digitZero) ++zeroPlaces;
  }
  if (section.grouping) {
    if (integer.size() < static_cast<std::size_t>(zeroPlaces))
      integer.insert(0, static_cast<std::size_t>(zeroPlaces) - integer.size(), '0');
    group(integer);
  }
  // Holds the text for each integer placeholder, from left to right.
  std::vector<std::string> placed(static_cast<std::size_t>(integerPlaces));
  {
    std::size_t remaining = integer.size();
    int slot = integerPlaces - 1;
    std::vector<Kind> kinds;
    for (const Token& token : tokens) {
      if (token.kind == Kind::point || token.kind == Kind::exponent) break;
      if (isDigitToken(token.kind)) kinds.push_back(token.kind);
    }
    for (; slot >= 0; --slot) {
      auto& cell = placed[static_cast<std::size_t>(slot)];
      // Under grouping the whole grouped integer goes into the first placeholder and the others
      // stay empty: "#,##0" with 1234567 gives "1,234,567".
      if (section.grouping) {
        if (slot == 0) cell = integer.substr(0, remaining);
        continue;
      }
      // Otherwise the rightmost placeholders take one digit each, and the leftmost takes all the
      // rest. "00" with 12345 gives "1234" and "5"; "000" with 7 gives "007"; # with no digit left
      // shows nothing and ? a space.
      if (remaining > 0) {
        cell = slot == 0 ? integer.substr(0, remaining) : integer.substr(remaining - 1, 1);
        remaining = slot == 0 ? 0 : remaining - 1;
      } else if (kinds[static_cast<std::size_t>(slot)] == Kind::digitZero) {
        cell = "0";
      } else if (kinds[static_cast<std::size_t>(slot)] == Kind::digitSpace) {
        cell = " ";
      }
    }
  }
  // Trailing fraction zeros go for # and turn into blanks for ?.
  std::vector<Kind> fractionKinds;
  afterPoint = false;
  for (const Token& token : tokens) {
    if (token.kind == Kind::exponent) break;
    if (token.kind == Kind::point) afterPoint = true;
    if (afterPoint && isDigitToken(token.kind)) fractionKinds.push_back(token.kind);
  }
  std::string fraction = digits.fraction;
  std::size_t significant = fraction.size();
  while (significant > 0 && fraction[significant - 1] == '0' &&
         fractionKinds[significant - 1] != Kind::digitZero) {
    fraction[significant - 1] = fractionKinds[significant - 1] == Kind::digitSpace ? ' ' : '\0';
    --significant;
  }

  int integerSlot = 0;
  std::size_t fractionSlot = 0;
  afterPoint = false;
  bool inExponent = false;
  // Writes tokens in code order, using up `placed` and `fraction` left to right. Digit tokens
  // after the exponent are skipped, since the exponent width already gives its digits.
  for (const Token& token : tokens) {
    switch (token.kind) {
      case Kind::literal:
        out.append(token.text);
        break;
      case Kind::point:
        afterPoint = true;
        out.push_back('.');
        break;
      case Kind::digitZero:
      case Kind::digitHash:
      case Kind::digitSpace:
        if (inExponent) break;
        if (afterPoint) {
          const char d = fraction[fractionSlot++];
          if (d != '\0') out.push_back(d);
        } else {
          out.append(placed[static_cast<std::size_t>(integerSlot++)]);
        }
        break;
      case Kind::exponent: {
        inExponent = true;
        out.push_back('E');
        // A negative exponent always shows '-'. A positive one shows '+' only for E+, so E- leaves
        // it unsigned. The width pads with zeros: exponent 3 with "E+00" gives "E+03".
        if (exponent < 0) {
          out.push_back('-');
        } else if (exponentSign == '+') {
          out.push_back('+');
        }
        out.append(fmt::format("{:0{}}", std::abs(exponent), token.width));
        break;
      }
      case Kind::general:
      case Kind::text:  // a number in a text format shows as General
        // Written from the value as passed in, which choose may already have made positive.
        renderGeneral(value, out);
        break;
      default:
        break;
    }
  }
  return true;
}

struct DateParts {
  // These defaults are what serial 0 shows in the 1900 system: year 1900, month 1, day 0.
  int year = 1900;
  unsigned month = 1;
  unsigned day = 0;
  unsigned weekday = 0;  // 0 is Sunday
  // Serial 1.5 gives 129600, so [h] shows 36.
  std::int64_t seconds = 0;  // of the whole serial, for elapsed times
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millis = 0;
};

// The calendar parts of a day serial, rounded to what the section shows.
std::optional<DateParts> dateParts(double serial, DateSystem system, int subsecondDigits) {
  // Also rejects NaN, since every comparison with it is false.
  if (!(serial >= 0) || serial > kLastSerial) return std::nullopt;
  // The rounding step in milliseconds: 3 or more subsecond digits give 1, 2 give 10, 1 gives 100
  // and none 1000. Without subseconds a time rounds to the whole second, and 0.9999999 of a day
  // becomes the next midnight.
  const std::int64_t unit = subsecondDigits >= 3 ? 1 : subsecondDigits == 2 ? 10 : subsecondDigits == 1 ? 100 : 1000;
  const auto totalMillis = static_cast<std::int64_t>(std::llround(serial * 86400000.0 / static_cast<double>(unit))) * unit;
  DateParts parts;
  const std::int64_t days = totalMillis / 86400000;
  const std::int64_t inDay = totalMillis % 86400000;
  parts.seconds = totalMillis / 1000;
  parts.hour = static_cast<int>(inDay / 3600000);
  parts.minute = static_cast<int>(inDay / 60000 % 60);
  parts.second = static_cast<int>(inDay / 1000 % 60);
  parts.millis = static_cast<int>(inDay % 1000);
  using namespace date;
  if (system == DateSystem::from1904) {
    // In this system serial 0 is 1 January 1904, and the library weekday gives 0 for Sunday.
    const sys_days day = sys_days{year{1904} / 1 / 1} + date::days{days};
    const year_month_day ymd{day};
    parts.year = static_cast<int>(ymd.year());
    parts.month = static_cast<unsigned>(ymd.month());
    parts.day = static_cast<unsigned>(ymd.day());
    parts.weekday = weekday{day}.c_encoding();
    return parts;
  }
  // Serial 60 is 29 February 1900, a day that never was; later serials are
  // one day ahead of the calendar for it.
  parts.weekday = static_cast<unsigned>((days + 6) % 7);
  if (days == 0) return parts;  // shown as 1900-01-00
  if (days == 60) {
    parts.month = 2;
    parts.day = 29;
    return parts;
  }
  // Below 60, days count from 31 December 1899, so serial 1 is 1 January 1900. From 61 on one day
  // is taken off, so serial 61 is 1 March 1900.
  const sys_days day = sys_days{year{1899} / 12 / 31} + date::days{days < 60 ? days : days - 1};
  const year_month_day ymd{day};
  parts.year = static_cast<int>(ymd.year());
  parts.month = static_cast<unsigned>(ymd.month());
  parts.day = static_cast<unsigned>(ymd.day());
  return parts;
}

// A first pass finds the subsecond width and any am/pm mark, since both change how earlier tokens
// round or show, as in "h:mm AM/PM". An out-of-range serial returns false, which leads to General.
bool renderDate(const Section& section, double value, DateSystem system, std::string& out) {
  int subsecondDigits = 0;
  bool twelveHour = false;
  for (const Token& token : section.tokens) {
    if (token.kind == Kind::subsecond) subsecondDigits = token.width;
    if (token.kind == Kind::ampm) twelveHour = true;
  }
  const auto parts = dateParts(value, system, subsecondDigits);
  if (!parts) return false;
  for (const Token& token : section.tokens) {
    const int w = token.width;
    switch (token.kind) {
      case Kind::literal:
        out.append(token.text);
        break;
      case Kind::year:
        // y and yy give two digits; yyy and longer give four.
        if (w <= 2) {
          out.append(fmt::format("{:02}", parts->year % 100));
        } else {
          out.append(fmt::format("{:04}", parts->year));
        }
        break;
      case Kind::month: {
        const std::string_view name = kMonths[parts->month - 1];
        if (w == 1) out.append(fmt::format("{}", parts->month));
        if (w == 2) out.append(fmt::format("{:02}", parts->month));
        if (w == 3) out.append(name.substr(0, 3));
        if (w == 4) out.append(name);
        if (w >= 5) out.append(name.substr(0, 1));
        break;
      }
      case Kind::day: {
        const std::string_view name = kWeekdays[parts->weekday];
        // d and dd show the day number, ddd the abbreviated weekday and dddd or longer the full
        // weekday.
        if (w == 1) out.append(fmt::format("{}", parts->day));
        if (w == 2) out.append(fmt::format("{:02}", parts->day));
        if (w == 3) out.append(name.substr(0, 3));
        if (w >= 4) out.append(name);
        break;
      }
      case Kind::hour: {
        int hour = parts->hour;
        // On a 12-hour clock, 0 and 12 show as 12 and 13 shows as 1.
        if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
        // h gives no padding and hh pads to two; longer runs still pad to two.
        out.append(fmt::format("{:0{}}", hour, std::min(w, 2)));
        break;
      }
      case Kind::minute:
        out.append(fmt::format("{:0{}}", parts->minute, std::min(w, 2)));
        break;
      case Kind::second:
        out.append(fmt::format("{:0{}}", parts->second, std::min(w, 2)));
        break;
      case Kind::subsecond:
        // Milliseconds are padded to three digits and cut to the shown width: 0.5 s gives "500",
        // so one digit shows "5". The point before them is a separate literal.
        out.append(fmt::format("{:03}", parts->millis).substr(0, static_cast<std::size_t>(std::min(w, 3))));
        break;
      case Kind::ampm: {
        const bool pm = parts->hour >= 12;
        // The case follows the first letter of the code's text: "am/pm" gives "am" or "pm", and
        // "A/P" gives "A" or "P".
        const bool upper = token.text[0] == 'A' || token.text[0] == 'P';
        std::string mark = w == 2 ? (pm ? "PM" : "AM") : (pm ? "P" : "A");
        if (!upper)
          for (char& c : mark) c = lower(c);
        out.append(mark);
        break;
      }
      case Kind::elapsedHours:
        // Elapsed values are not wrapped, and the bracket width pads them: [hh] with 5 hours gives
        // "05".
        out.append(fmt::format("{:0{}}", parts->seconds / 3600, w));
        break;
      case Kind::elapsedMinutes:
        out.append(fmt::format("{:0{}}", parts->seconds / 60, w));
        break;
      case Kind::elapsedSeconds:
        out.append(fmt::format("{:0{}}", parts->seconds, w));
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

// A linear search; ids missing from the table, such as 23 to 36, give nullopt.
std::optional<std::string_view> builtinFormatCode(unsigned id) {
  for (const auto& [builtin, code] : kBuiltins)
    if (builtin == id) return code;
  return std::nullopt;
}

// Zero, infinity and NaN all show "0". Values with exponent -10 to 14 show in plain decimal with
// up to 15 significant digits: 1234.5 rounds to 11 places and its trailing zeros are cut, giving
// "1234.5". Others use scientific form: 1e20 gives "1E+20".
void renderGeneral(double value, std::string& out) {
  if (value == 0 || !std::isfinite(value)) {
    out.push_back('0');
    return;
  }
  const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  if (exponent >= -10 && exponent < kPrecision) {
    const Digits digits = roundedDigits(value, kPrecision - 1 - exponent > 0 ? kPrecision - 1 - exponent : 0);
    std::string fraction = digits.fraction;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // A value that rounds to nothing shows "0" without a sign.
    if (digits.integer.empty() && fraction.empty()) {
      out.push_back('0');
      return;
    }
    if (value < 0) out.push_back('-');
    out.append(digits.integer.empty() ? "0" : digits.integer);
    if (!fraction.empty()) out.append(".").append(fraction);
    return;
  }
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific, kPrecision - 1);
  std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  const auto e = text.find('e');
  // The value is formatted with its sign, so the mantissa keeps any '-'; trailing zeros and then a
  // bare point are removed: "1.50000000000000" becomes "1.5".
  std::string mantissa(text.substr(0, e));
  while (mantissa.back() == '0') mantissa.pop_back();
  if (mantissa.back() == '.') mantissa.pop_back();
  std::string_view exponentText = text.substr(e + 1);
  const char sign = exponentText[0];
  exponentText.remove_prefix(1);
  while (exponentText.size() > 2 && exponentText.front() == '0') exponentText.remove_prefix(1);
  out.append(mantissa).append("E").push_back(sign);
  out.append(exponentText);
}

bool NumberFormat::Condition::holds(double value) const {
  // The operator is compared as text; any string not listed, such as "=", is tested as equality.
  if (op == "<") return value < operand;
  if (op == "<=") return value <= operand;
  if (op == ">") return value > operand;
  if (op == ">=") return value >= operand;
  if (op == "<>") return value != operand;
  return value == operand;
}

NumberFormat NumberFormat::parse(std::string_view code) {
  NumberFormat format;
  // An empty code, or exactly "general" in any case, leaves no sections. Any other code gets at
  // least one section from splitSections.
  if (code.empty() || (code.size() == 7 && startsWithNoCase(code, "general"))) return format;
  for (const std::string_view section : splitSections(code))
    format.sections_.push_back(parseSection(section));
  return format;
}

// The section for `value`; `value` becomes what the section shows, without
// its sign where the section stands for negative numbers.
const NumberFormat::Section* NumberFormat::choose(double& value) const {
  std::size_t numeric = sections_.size();
  if (numeric == 4) numeric = 3;
  // With a condition on either of the first two sections, the first wins if its condition holds.
  // Otherwise the second is taken, and failing that the third, or null so render uses General.
  if (sections_[0].condition || (numeric > 1 && sections_[1].condition)) {
    if (sections_[0].condition && sections_[0].condition->holds(value)) return &sections_[0];
    if (numeric > 1 && (!sections_[1].condition || sections_[1].condition->holds(value))) {
      // A second section without a condition acts as the negative section and shows the magnitude;
      // one with a condition keeps the sign.
      if (!sections_[1].condition && value < 0) value = -value;
      return &sections_[1];
    }
    return numeric > 2 ? &sections_[2] : nullptr;
  }
  // With one section every value uses it. With two, zero uses the first; with three, zero uses the
  // third and negatives the second.
  if (numeric == 1 || value > 0 || (value == 0 && numeric == 2)) return &sections_[0];
  if (value < 0) {
    value = -value;
    return &sections_[1];
  }
  return &sections_[2];
}

// `out` may already hold text; `start` lets a failed attempt erase only what it wrote. The
// fallback to General uses the original signed value, not the one choose changed.
void NumberFormat::render(double value, DateSystem system, std::string& out) const {
  if (isGeneral()) {
    renderGeneral(value, out);
    return;
  }
  double shown = value;
  const Section* section = choose(shown);
  if (section == nullptr) {
    renderGeneral(value, out);
    return;
  }
  const std::size_t start = out.size();
  bool rendered = section->renderable;
  if (rendered && section->isDate) {
    rendered = renderDate(*section, shown, system, out);
  } else if (rendered) {
    rendered = renderNumber(*section, shown, out);
  }
  if (!rendered) {
    out.resize(start);
    renderGeneral(value, out);
  }
}

}  // namespace korvel::xlsx
