/*
 * Formats and parses date-times by layouts in which fixed sample values stand for fields: "2006"
 * is a four-digit year, "01" a zero-padded month, "15" a 24-hour hour, "-07:00" an offset and
 * ".000" a fraction. A layout is cut into chunks, each a run of literal text followed by one
 * element, found by trying to match an element at every position. formatTime walks the chunks and
 * appends each field of the civil time. Parsing fills ParsedFields element by element, and
 * assemble then checks the date and places the wall time in a zone. TimeLayout computes the chunks
 * once and, for layouts made only of fixed-width numbers, first tries a direct read by position.
 */
#include "core/time_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "core/time_quote.h"

namespace korvel {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Index 0 is January; formatting and parsing both index by month minus one, and the short forms
// are the first three letters.
constexpr std::array<std::string_view, 12> kMonthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Index 0 is Sunday, matching the weekday number that formatting indexes with.
constexpr std::array<std::string_view, 7> kWeekdayNames{
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Checks ASCII ranges only, so results do not depend on the locale.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isFractionSeparator(char c) {
  return c == '.' || c == ',';
}

// ---------------------------------------------------------------------------
// Layout elements

enum class Element {
  // Marks the end of a layout: a chunk whose text is all literal.
  none,
  longYear,
  year,
  longMonth,
  month,
  numMonth,
  zeroMonth,
  longWeekday,
  weekday,
  day,
  // Layout "_2": the day padded with a space to two places.
  underDay,
  zeroDay,
  // Layout "__2": the day of the year padded with spaces to three places.
  underYearDay,
  zeroYearDay,
  // Layout "15", the 24-hour hour; "3" and "03" are the 12-hour forms.
  hour,
  hour12,
  zeroHour12,
  minute,
  zeroMinute,
  second,
  zeroSecond,
  upperPM,
  lowerPM,
  // Layout "MST": an abbreviation such as "EST", or an offset when the zone has none.
  zoneName,
  offset,
  fraction,
};

// Which parts of an offset are shown, and whether colons separate them: "-07", "-0700", "-07:00",
// "-070000" and "-07:00:00".
enum class OffsetStyle { hh, hhmm, hhColonMm, hhmmss, hhColonMmColonSs };

// One layout element and how it is written and read. The fields other than element matter only to
// offsets and fractions.
struct Token {
  Element element = Element::none;
  OffsetStyle offsetStyle = OffsetStyle::hhmm;
  bool utcAsZ = false;  // "Z07:00" forms: UTC is written "Z"
  int fractionDigits = 0;
  bool trimFraction = false;  // ".999" forms drop trailing zeros
  char fractionSeparator = '.';
};

// One step of a layout: literal text, then one element. elementText is that element's layout text,
// used in messages, and rest is what follows. A token of none ends the layout.
struct Chunk {
  std::string_view literal;  // layout text before the element; stands for itself
  Token token;
  std::string_view elementText;
  std::string_view rest;
};

// length counts the layout bytes that the element takes.
struct ElementMatch {
  Token token;
  std::size_t length = 0;
};

ElementMatch simple(Element element, std::size_t length) {
  Token token;
  token.element = element;
  return {token, length};
}

// `s` starts with '-' or 'Z'. The forms are matched after that first byte, so "Z07:00" and
// "-07:00" share one table. A bare "-" or "Z" matches nothing and stays literal.
std::optional<ElementMatch> matchOffset(std::string_view s) {
  // Longest forms first: "-07" is a prefix of all the others.
  static constexpr std::pair<std::string_view, OffsetStyle> kForms[] = {
      {"070000", OffsetStyle::hhmmss}, {"07:00:00", OffsetStyle::hhColonMmColonSs},
      {"0700", OffsetStyle::hhmm},     {"07:00", OffsetStyle::hhColonMm},
      {"07", OffsetStyle::hh},
  };
  for (const auto& [form, style] : kForms) {
    if (!s.substr(1).starts_with(form)) continue;
    ElementMatch match = simple(Element::offset, form.size() + 1);
    match.token.offsetStyle = style;
    match.token.utcAsZ = s.front() == 'Z';
    return match;
  }
  return std::nullopt;
}

// A '.' or ',' followed by a run of one repeated digit, all '0' or all '9'. For example, ".000"
// gives three fixed digits and ",99" gives two trimmed digits with ',' as the separator.
std::optional<ElementMatch> matchFraction(std::string_view s) {
  if (s.size() < 2 || (s[1] != '0' && s[1] != '9')) return std::nullopt;
  std::size_t end = 1;
  while (end < s.size() && s[end] == s[1]) ++end;
  // In ".05" or ".0900" the digits are other elements or plain text.
  if (end < s.size() && isDigit(s[end])) return std::nullopt;
  ElementMatch match = simple(Element::fraction, end);
  // `end` is one past the run, so "0000" after the separator gives 4 digits.
  match.token.fractionDigits = static_cast<int>(end - 1);
  match.token.trimFraction = s[1] == '9';
  match.token.fractionSeparator = s.front();
  return match;
}

// The element at the start of `s` (not empty), if one starts there.
std::optional<ElementMatch> matchElement(std::string_view s) {
  // "Jan" and "Mon" followed by a lower-case letter are words, as in "Monthly".
  const auto wordEndsAt = [&](std::size_t n) { return s.size() == n || !isLower(s[n]); };
  // Dispatches on the first byte. Every '1' to '5' starts some element, so these digits never stay
  // literal in a layout; '0' does only before '1' to '6' or in "002".
  switch (s.front()) {
    case 'J':
      // "January" is tried before "Jan" so that the long form wins.
      if (s.starts_with("January")) return simple(Element::longMonth, 7);
      if (s.starts_with("Jan") && wordEndsAt(3)) return simple(Element::month, 3);
      break;
    case 'M':
      if (s.starts_with("Monday")) return simple(Element::longWeekday, 6);
      if (s.starts_with("Mon") && wordEndsAt(3)) return simple(Element::weekday, 3);
      if (s.starts_with("MST")) return simple(Element::zoneName, 3);
      break;
    case '0': {
      static constexpr Element kZeroPadded[] = {Element::zeroMonth,  Element::zeroDay,
                                                Element::zeroHour12, Element::zeroMinute,
                                                Element::zeroSecond, Element::year};
      // '0' followed by '1' to '6' indexes the table: "01" month, "02" day, "03" 12-hour hour,
      // "04" minute, "05" second, "06" two-digit year.
      if (s.size() >= 2 && s[1] >= '1' && s[1] <= '6') return simple(kZeroPadded[s[1] - '1'], 2);
      // Reached because "00" has '0' as its second byte, which the check above does not accept.
      if (s.starts_with("002")) return simple(Element::zeroYearDay, 3);
      break;
    }
    case '1':
      // "15" is the 24-hour hour; any other '1' is the month without padding.
      return s.starts_with("15") ? simple(Element::hour, 2) : simple(Element::numMonth, 1);
    case '2':
      // "2006" is the four-digit year; any other '2' is the day without padding.
      return s.starts_with("2006") ? simple(Element::longYear, 4) : simple(Element::day, 1);
    case '_':
      // "_2006" is an underscore before a four-digit year.
      if (s.starts_with("_2") && !s.starts_with("_2006")) return simple(Element::underDay, 2);
      // "__2" would fail the "_2" test only by its second byte, which is '_', so it falls through
      // to here.
      if (s.starts_with("__2")) return simple(Element::underYearDay, 3);
      break;
    case '3':
      return simple(Element::hour12, 1);
    case '4':
      return simple(Element::minute, 1);
    case '5':
      return simple(Element::second, 1);
    case 'P':
      if (s.starts_with("PM")) return simple(Element::upperPM, 2);
      break;
    case 'p':
      if (s.starts_with("pm")) return simple(Element::lowerPM, 2);
      break;
    case '-':
    case 'Z':
      return matchOffset(s);
    case '.':
    case ',':
      return matchFraction(s);
    default:
      break;
  }
  return std::nullopt;
}

// Tries an element at each position; the bytes before the first match are the literal. For
// example, "2006-01-02" gives literal "", longYear, and rest "-01-02". A layout with no element
// becomes one chunk of token none holding the whole text.
Chunk nextChunk(std::string_view layout) {
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (const auto match = matchElement(layout.substr(i))) {
      return {layout.substr(0, i), match->token, layout.substr(i, match->length),
              layout.substr(i + match->length)};
    }
  }
  return {layout, Token{}, {}, {}};
}

// ---------------------------------------------------------------------------
// Writing

// At least `width` digits; a sign goes ahead of them ("-0001").
void appendNumber(std::string& out, std::int64_t value, int width = 0) {
  if (value < 0) out += '-';
  // A width of 0, the default, gives the digits without padding.
  fmt::format_to(std::back_inserter(out), "{:0{}}", std::abs(value), width);
}

// Right-aligns the value with spaces: day 5 with width 2 gives " 5".
void appendSpacePadded(std::string& out, int value, int width) {
  fmt::format_to(std::back_inserter(out), "{:>{}}", value, width);
}

// For example, -19800 seconds in hhColonMm writes '-', then 5 hours as "05", then ':', then 330 %
// 60 = 30 minutes: "-05:30".
void appendOffset(std::string& out, int offsetSeconds, OffsetStyle style, bool utcAsZ) {
  // "Z" replaces only an exact zero; any other offset is written with its sign.
  if (utcAsZ && offsetSeconds == 0) {
    out += 'Z';
    return;
  }
  const int magnitude = std::abs(offsetSeconds);
  const bool colon = style == OffsetStyle::hhColonMm || style == OffsetStyle::hhColonMmColonSs;
  // A zero offset outside the "Z" forms is written with '+', as in "+00:00".
  out += offsetSeconds < 0 ? '-' : '+';
  appendNumber(out, magnitude / 3'600, 2);
  if (style == OffsetStyle::hh) return;
  if (colon) out += ':';
  appendNumber(out, magnitude / 60 % 60, 2);
  if (style != OffsetStyle::hhmmss && style != OffsetStyle::hhColonMmColonSs) return;
  if (colon) out += ':';
  appendNumber(out, magnitude % 60, 2);
}

void appendFraction(std::string& out, std::int64_t nanos, const Token& token) {
  // The nanoseconds as nine digits, so 5000000 becomes "005000000".
  std::string digits = fmt::format("{:09}", nanos);
  // Cut, not rounded: 999999999 with ".00" gives ".99".
  digits.resize(static_cast<std::size_t>(token.fractionDigits), '0');
  // With 120000000 and ".999999999" the trailing zeros go, giving ".12". With 0, nothing is
  // written, not even the separator.
  if (token.trimFraction) {
    digits.erase(digits.find_last_not_of('0') + 1);
    if (digits.empty()) return;
  }
  out += token.fractionSeparator;
  out += digits;
}

// Hours 0 and 12 show as 12, and 13 shows as 1.
int hourOf12HourClock(int hour) {
  return hour % 12 == 0 ? 12 : hour % 12;
}

// Writes one element from the civil fields and the zone offset at that instant; the caller writes
// the literals.
void appendElement(std::string& out, const Token& token, const CivilTime& f,
                   const Zone::Offset& offset) {
  switch (token.element) {
    case Element::none:
      break;
    case Element::longYear:
      appendNumber(out, f.year, 4);
      break;
    case Element::year:
      // Takes the last two digits of the magnitude: 2024 gives "24" and -1 gives "01".
      appendNumber(out, std::abs(f.year) % 100, 2);
      break;
    case Element::longMonth:
      out += kMonthNames[f.month - 1];
      break;
    case Element::month:
      out += kMonthNames[f.month - 1].substr(0, 3);
      break;
    case Element::numMonth:
      appendNumber(out, f.month);
      break;
    case Element::zeroMonth:
      appendNumber(out, f.month, 2);
      break;
    case Element::longWeekday:
      out += kWeekdayNames[f.weekday];
      break;
    case Element::weekday:
      out += kWeekdayNames[f.weekday].substr(0, 3);
      break;
    case Element::day:
      appendNumber(out, f.day);
      break;
    case Element::underDay:
      appendSpacePadded(out, f.day, 2);
      break;
    case Element::zeroDay:
      appendNumber(out, f.day, 2);
      break;
    case Element::underYearDay:
      appendSpacePadded(out, f.yearDay, 3);
      break;
    case Element::zeroYearDay:
      appendNumber(out, f.yearDay, 3);
      break;
    case Element::hour:
      appendNumber(out, f.hour, 2);
      break;
    case Element::hour12:
      appendNumber(out, hourOf12HourClock(f.hour));
      break;
    case Element::zeroHour12:
      appendNumber(out, hourOf12HourClock(f.hour), 2);
      break;
    case Element::minute:
      appendNumber(out, f.minute);
      break;
    case Element::zeroMinute:
      appendNumber(out, f.minute, 2);
      break;
    case Element::second:
      appendNumber(out, f.second);
      break;
    case Element::zeroSecond:
      appendNumber(out, f.second, 2);
      break;
    case Element::upperPM:
      // Hours 12 to 23 are PM and 0 to 11 are AM.
      out += f.hour >= 12 ? "PM" : "AM";
      break;
    case Element::lowerPM:
      out += f.hour >= 12 ? "pm" : "am";
      break;
    case Element::zoneName:
      // A zone without a name (an offset read from text) still shows where it is.
      if (offset.abbreviation.empty()) {
        // For example, 19800 seconds are written "+0530".
        appendOffset(out, offset.seconds, OffsetStyle::hhmm, false);
      } else {
        out += offset.abbreviation;
      }
      break;
    case Element::offset:
      appendOffset(out, offset.seconds, token.offsetStyle, token.utcAsZ);
      break;
    case Element::fraction:
      appendFraction(out, f.nanos, token);
      break;
  }
}

// ---------------------------------------------------------------------------
// Reading: the fields found in the text

struct ParsedFields {
  // A field whose element the layout lacks keeps its default: year 0 and time 00:00:00. Month and
  // day get their defaults in assemble.
  int year = 0;
  int month = -1;  // -1: not in the text
  int day = -1;
  int yearDay = -1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t nanos = 0;
  // Set by the meridiem element; assemble turns the 12-hour hour read into a 24-hour one.
  bool am = false;
  bool pm = false;
  bool utc = false;  // "Z" or "UTC"
  // Set only by a numeric offset. Together with utc and zoneName, it decides the zone in
  // placeInZone.
  std::optional<int> offsetSeconds;
  // Lets placeAtOffset choose UTC for a zero offset read by a "Z07:00" form.
  bool offsetInZForm = false;
  // Points into the text being parsed.
  std::string_view zoneName;
};

// mismatch means the text lacks the element's form. outOfRange means it has the form but the value
// is not allowed, and `field` names it for the message.
struct Verdict {
  enum Kind { ok, mismatch, outOfRange };
  Kind kind = ok;
  std::string_view field;  // what is out of range
};

constexpr Verdict kOk{};
constexpr Verdict kMismatch{Verdict::mismatch, {}};
constexpr Verdict outOfRange(std::string_view field) {
  return {Verdict::outOfRange, field};
}

// One to `maxDigits` digits, exactly `maxDigits` when `fixedWidth`.
std::optional<int> takeNumber(std::string_view& text, std::size_t maxDigits, bool fixedWidth) {
  // Reads greedily up to maxDigits: "123" with a limit of 2 takes 12 and leaves "3". With
  // fixedWidth set, "5x" fails. Callers here ask for at most four digits, so the value fits in an
  // int.
  std::size_t n = 0;
  while (n < maxDigits && n < text.size() && isDigit(text[n])) ++n;
  if (n == 0 || (fixedWidth && n < maxDigits)) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
  text.remove_prefix(n);
  return value;
}

// Takes any run of digits, possibly none.
std::string_view takeDigits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && isDigit(text[n])) ++n;
  const std::string_view digits = text.substr(0, n);
  text.remove_prefix(n);
  return digits;
}

bool allDigits(std::string_view text) {
  for (const char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Lowers ASCII only; other bytes must match exactly.
char lowerAscii(char c) {
  return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Index of the name (or its three-letter abbreviation) that starts `text`.
template <std::size_t N>
std::optional<int> takeName(std::string_view& text, const std::array<std::string_view, N>& names,
                            bool abbreviated) {
  // The first name that matches the start of the text, ignoring case, wins: "mar" matches March. A
  // text shorter than the name yields a shorter substring, which never matches.
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view name = abbreviated ? names[i].substr(0, 3) : names[i];
    if (equalsIgnoringCase(text.substr(0, name.size()), name)) {
      text.remove_prefix(name.size());
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// Nanoseconds of a fraction's digits; digits past the ninth are ignored.
std::int64_t nanosFromDigits(std::string_view digits) {
  // Pads the digits to nine places: "5" gives 500000000 and "123" gives 123000000. Digits past the
  // ninth are dropped, not rounded.
  std::int64_t nanos = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    nanos = nanos * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  }
  return nanos;
}

void skipSpaces(std::string_view& text, std::size_t atMost) {
  for (std::size_t i = 0; i < atMost && text.starts_with(' '); ++i) text.remove_prefix(1);
}

// `target` is set even when the value is out of range; the range only decides the verdict.
Verdict readRanged(std::string_view& text, std::size_t maxDigits, bool fixedWidth, int low,
                   int high, std::string_view field, int& target) {
  const auto value = takeNumber(text, maxDigits, fixedWidth);
  if (!value) return kMismatch;
  target = *value;
  return *value < low || *value > high ? outOfRange(field) : kOk;
}

Verdict readDigitsInto(std::string_view& text, std::size_t maxDigits, bool fixedWidth,
                       int& target) {
  const auto value = takeNumber(text, maxDigits, fixedWidth);
  if (!value) return kMismatch;
  target = *value;
  return kOk;
}

Verdict readLongYear(std::string_view& text, ParsedFields& f) {
  return readDigitsInto(text, 4, true, f.year);
}

Verdict readShortYear(std::string_view& text, ParsedFields& f) {
  int year = 0;
  if (readDigitsInto(text, 2, true, year).kind != Verdict::ok) return kMismatch;
  // 69 to 99 become 1969 to 1999, and 00 to 68 become 2000 to 2068.
  f.year = year >= 69 ? 1900 + year : 2000 + year;
  return kOk;
}

// A fraction after the seconds is read even when the layout has none,
// unless the layout's next element is that fraction.
Verdict readSecond(std::string_view& text, bool fixedWidth, bool fractionFollows,
                   ParsedFields& f) {
  const Verdict verdict = readRanged(text, 2, fixedWidth, 0, 59, "second", f.second);
  if (verdict.kind != Verdict::ok) return verdict;
  // Only a separator followed by a digit counts as a fraction, so in "05." the dot stays for the
  // layout's next literal.
  if (text.size() < 2 || !isFractionSeparator(text[0]) || !isDigit(text[1])) return kOk;
  // Leaves the fraction to the layout's own fraction element, which may ask for a fixed count of
  // digits.
  if (fractionFollows) return kOk;
  text.remove_prefix(1);
  f.nanos = nanosFromDigits(takeDigits(text));
  return kOk;
}

Verdict readFraction(std::string_view& text, const Token& token, ParsedFields& f) {
  // The fixed forms need a separator and exactly that many digits: ".000" against ".12" fails.
  // Either separator is accepted, whichever one the layout wrote. Any digits beyond the count stay
  // in the text.
  if (!token.trimFraction) {
    const auto digits = static_cast<std::size_t>(token.fractionDigits);
    if (text.size() < digits + 1 || !isFractionSeparator(text[0]) ||
        !allDigits(text.substr(1, digits))) {
      return kMismatch;
    }
    f.nanos = nanosFromDigits(text.substr(1, digits));
    text.remove_prefix(digits + 1);
    return kOk;
  }
  // The ".999" forms take any number of digits, or no fraction at all.
  if (text.size() < 2 || !isFractionSeparator(text[0]) || !isDigit(text[1])) return kOk;
  text.remove_prefix(1);
  f.nanos = nanosFromDigits(takeDigits(text));
  return kOk;
}

Verdict readMeridiem(std::string_view& text, std::string_view am, std::string_view pm,
                     ParsedFields& f) {
  // Case as in the layout: "PM" in the layout accepts only "AM" or "PM". A text shorter than two
  // bytes never matches.
  const std::string_view mark = text.substr(0, 2);
  if (mark == am) {
    f.am = true;
  } else if (mark == pm) {
    f.pm = true;
  } else {
    return kMismatch;
  }
  text.remove_prefix(2);
  return kOk;
}

// Length of a sign followed by an hour count of at most 12 ("+3", "-11");
// 0 when `text` does not start with one.
std::size_t signedHoursLength(std::string_view text) {
  // Reads every digit. The count stops growing once it passes 12, so long runs cannot overflow,
  // and a value over 12 gives 0. For example, "+3" gives 2, "-11" gives 3 and "+13" gives 0.
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return 0;
  std::size_t n = 1;
  int hours = 0;
  for (; n < text.size() && isDigit(text[n]); ++n) {
    if (hours <= 12) hours = hours * 10 + (text[n] - '0');
  }
  return n > 1 && hours <= 12 ? n : 0;
}

// Length of the zone abbreviation that starts `text`, 0 when there is none:
// three upper-case letters, four or five ending in "T" (as in "CEST"), a few
// irregular names, "GMT" with an optional hour offset, or a signed hour offset
// as some zones are named ("+03").
std::size_t zoneNameLength(std::string_view text) {
  // Texts shorter than three bytes hold no name, including a signed offset like "+3" on its own.
  if (text.size() < 3) return 0;
  if (text.starts_with("ChST") || text.starts_with("MeST")) return 4;
  // "GMT+3" gives 5 and plain "GMT" gives 3. In "GMT+13" the name is "GMT", and "+13" is left to
  // the layout.
  if (text.starts_with("GMT")) return 3 + signedHoursLength(text.substr(3));
  if (text[0] == '+' || text[0] == '-') return signedHoursLength(text);
  std::size_t upper = 0;
  while (upper < text.size() && upper < 6 && isUpper(text[upper])) ++upper;
  // Counts at most six leading capitals. "EST" gives 3, a fourth capital counts only as 'T' or in
  // "WITA", a fifth only as 'T', and anything else gives 0.
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return text[3] == 'T' || text.starts_with("WITA") ? 4 : 0;
    case 5:
      return text[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

Verdict readZoneName(std::string_view& text, ParsedFields& f) {
  // "UTC" is taken as UTC itself, ahead of the three-letter rule that would make it a plain name.
  if (text.starts_with("UTC")) {
    f.utc = true;
    text.remove_prefix(3);
    return kOk;
  }
  const std::size_t length = zoneNameLength(text);
  if (length == 0) return kMismatch;
  f.zoneName = text.substr(0, length);
  text.remove_prefix(length);
  return kOk;
}

Verdict readOffset(std::string_view& text, const Token& token, ParsedFields& f) {
  // In the "Z" forms a 'Z' stands for UTC; a signed offset is accepted as well.
  if (token.utcAsZ && text.starts_with('Z')) {
    text.remove_prefix(1);
    f.utc = true;
    return kOk;
  }
  const OffsetStyle style = token.offsetStyle;
  const bool colon = style == OffsetStyle::hhColonMm || style == OffsetStyle::hhColonMmColonSs;
  const bool hasMinutes = style != OffsetStyle::hh;
  const bool hasSeconds = style == OffsetStyle::hhmmss || style == OffsetStyle::hhColonMmColonSs;

  if (!text.starts_with('+') && !text.starts_with('-')) return kMismatch;
  std::string_view rest = text.substr(1);
  // Each part is two fixed digits, preceded by ':' in the colon styles, and a part the style lacks
  // counts as 0. The parts are read from a copy, so `text` stays where it was on a mismatch.
  const auto takePart = [&](bool present, bool afterColon) -> std::optional<int> {
    if (!present) return 0;
    if (afterColon) {
      if (!rest.starts_with(':')) return std::nullopt;
      rest.remove_prefix(1);
    }
    return takeNumber(rest, 2, true);
  };
  const auto hours = takePart(true, false);
  // A missing part leaves every later one empty too, so a single check of `secs` covers all three.
  const auto minutes = hours ? takePart(hasMinutes, colon) : std::nullopt;
  const auto secs = minutes ? takePart(hasSeconds, colon) : std::nullopt;
  if (!secs) return kMismatch;
  // Offsets of 24 hours or 60 minutes do occur in the wild.
  if (*secs > 60) return outOfRange("time zone offset second");
  if (*minutes > 60) return outOfRange("time zone offset minute");
  if (*hours > 24) return outOfRange("time zone offset hour");

  // For example, "-05:30" gives (5 * 60 + 30) * 60 = 19800, stored as -19800.
  const int magnitude = (*hours * 60 + *minutes) * 60 + *secs;
  f.offsetSeconds = text[0] == '-' ? -magnitude : magnitude;
  f.offsetInZForm = token.utcAsZ;
  text = rest;
  return kOk;
}

// `fractionFollows`: the layout's next element is a fraction.
Verdict readElement(const Token& token, bool fractionFollows, std::string_view& text,
                    ParsedFields& f) {
  // Reads one element from the front of `text`, moving `text` past what was read and storing the
  // result in `f`.
  switch (token.element) {
    case Element::none:
      return kOk;
    case Element::longYear:
      return readLongYear(text, f);
    case Element::year:
      return readShortYear(text, f);
    case Element::longMonth:
    case Element::month: {
      const auto month = takeName(text, kMonthNames, token.element == Element::month);
      if (!month) return kMismatch;
      // The name index is zero-based, while months count from 1.
      f.month = *month + 1;
      return kOk;
    }
    case Element::numMonth:
    case Element::zeroMonth:
      return readRanged(text, 2, token.element == Element::zeroMonth, 1, 12, "month", f.month);
    case Element::longWeekday:
    case Element::weekday:
      // Only its form is checked: the date decides the day.
      return takeName(text, kWeekdayNames, token.element == Element::weekday) ? kOk : kMismatch;
    case Element::underDay:
      // "_2" takes one leading space, so " 5" reads as 5.
      skipSpaces(text, 1);
      [[fallthrough]];
    case Element::day:
    case Element::zeroDay:
      // Checked against the month once the year is known too.
      return readDigitsInto(text, 2, token.element == Element::zeroDay, f.day);
    case Element::underYearDay:
      // "__2" takes up to two spaces, as in "  5" for day 5.
      skipSpaces(text, 2);
      [[fallthrough]];
    case Element::zeroYearDay:
      return readDigitsInto(text, 3, token.element == Element::zeroYearDay, f.yearDay);
    case Element::hour:
      // Not fixed width: "9" reads as hour 9, and "09" as well.
      return readRanged(text, 2, false, 0, 23, "hour", f.hour);
    case Element::hour12:
    case Element::zeroHour12:
      // Accepts 1 to 12; assemble moves PM hours to 24-hour time.
      return readRanged(text, 2, token.element == Element::zeroHour12, 1, 12, "hour", f.hour);
    case Element::minute:
    case Element::zeroMinute:
      return readRanged(text, 2, token.element == Element::zeroMinute, 0, 59, "minute", f.minute);
    case Element::second:
    case Element::zeroSecond:
      return readSecond(text, token.element == Element::zeroSecond, fractionFollows, f);
    case Element::upperPM:
      return readMeridiem(text, "AM", "PM", f);
    case Element::lowerPM:
      return readMeridiem(text, "am", "pm", f);
    case Element::zoneName:
      return readZoneName(text, f);
    case Element::offset:
      return readOffset(text, token, f);
    case Element::fraction:
      return readFraction(text, token, f);
  }
  return kOk;
}

// The messages of a failed reading, with or without the text it was given.
class ParseFailure {
 public:
  // With the text hidden, messages give a character position counted from 1 instead of quoting the
  // text.
  ParseFailure(std::string_view layout, std::string_view text, TextInErrors shown)
      : layout_(layout), text_(text), shown_(shown == TextInErrors::kShown) {}

  // `rest` is the unread end of the text, where the reading stopped.
  std::string cannotParse(std::string_view rest, std::string_view layoutPart) const {
    if (!shown_) {
      return fmt::format("parsing time as {}: cannot parse the text at character {} as {}",
                         quoteTimeText(layout_), position(rest), quoteTimeText(layoutPart));
    }
    return fmt::format("parsing time {} as {}: cannot parse {} as {}", quoteTimeText(text_),
                       quoteTimeText(layout_), quoteTimeText(rest), quoteTimeText(layoutPart));
  }

  std::string extraText(std::string_view rest) const {
    if (!shown_) return hidden(fmt::format("extra text at character {}", position(rest)));
    return fmt::format("parsing time {}: extra text: {}", quoteTimeText(text_), quoteTimeText(rest));
  }

  // `rest`, when given, starts where the failing part of the text begins.
  std::string failure(std::string_view message,
                      std::optional<std::string_view> rest = std::nullopt) const {
    if (!shown_ && rest) return hidden(fmt::format("{} at character {}", message, position(*rest)));
    if (!shown_) return hidden(message);
    return fmt::format("parsing time {}: {}", quoteTimeText(text_), message);
  }

 private:
  // For example, text "2024-13-01" with rest "13-01" gives 10 - 5 + 1 = 6.
  std::size_t position(std::string_view rest) const { return text_.size() - rest.size() + 1; }
  std::string hidden(std::string_view message) const {
    return fmt::format("parsing time as {}: {}", quoteTimeText(layout_), message);
  }

  std::string_view layout_;
  std::string_view text_;
  bool shown_;
};

// Matches layout text that stands for itself. A run of blanks in the layout
// matches any run of blanks in the text, none included at its end.
bool skipLiteral(std::string_view& text, std::string_view literal) {
  // For example, the literal " - " against "   -  x" skips the three spaces, matches '-', skips
  // two spaces and leaves "x". A blank in the layout fails only against a non-blank byte.
  while (!literal.empty()) {
    if (literal.front() == ' ') {
      if (!text.empty() && text.front() != ' ') return false;
      literal.remove_prefix(std::min(literal.find_first_not_of(' '), literal.size()));
      text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
      continue;
    }
    if (text.empty() || text.front() != literal.front()) return false;
    literal.remove_prefix(1);
    text.remove_prefix(1);
  }
  return true;
}

// The chunks of a layout found one after another as it is read.
class LayoutScan {
 public:
  // Finds chunks from the raw layout as reading goes on; parseTime uses it, since nothing is
  // stored there in advance.
  explicit LayoutScan(std::string_view layout) : rest_(layout) {}
  Chunk next() {
    Chunk chunk = nextChunk(rest_);
    rest_ = chunk.rest;
    return chunk;
  }
  // Looks one chunk ahead without moving, which scans the rest of the layout again.
  bool fractionNext() const { return nextChunk(rest_).token.element == Element::fraction; }

 private:
  std::string_view rest_;
};

// The chunks of a layout found before, ending with one without an element.
class LayoutSteps {
 public:
  // The span must end with a chunk of token none; next() relies on it to stop the reader before
  // the end.
  explicit LayoutSteps(std::span<const Chunk> chunks) : chunks_(chunks) {}
  const Chunk& next() { return chunks_[next_++]; }
  bool fractionNext() const {
    return next_ < chunks_.size() && chunks_[next_].token.element == Element::fraction;
  }

 private:
  std::span<const Chunk> chunks_;
  std::size_t next_ = 0;
};

// Alternates literal and element until the chunk of token none; any text still unread then is
// extra. A mismatch quotes the element's layout text, and an out-of-range value points at where
// that element's text began.
template <class Layout>
PlainResult<ParsedFields> readFields(Layout layout, std::string_view text,
                                     const ParseFailure& failure) {
  ParsedFields fields;
  std::string_view rest = text;
  for (;;) {
    // For LayoutScan the reference keeps the returned chunk alive for the whole loop body; for
    // LayoutSteps it refers to the stored chunk.
    const Chunk& chunk = layout.next();
    if (!skipLiteral(rest, chunk.literal)) {
      return PlainFail(failure.cannotParse(rest, chunk.literal));
    }
    if (chunk.token.element == Element::none) {
      if (!rest.empty()) return PlainFail(failure.extraText(rest));
      return fields;
    }
    // Keeps the position before the element for messages, since readElement moves `rest`.
    const std::string_view elementText = rest;
    const Verdict verdict = readElement(chunk.token, layout.fractionNext(), rest, fields);
    if (verdict.kind == Verdict::outOfRange) {
      return PlainFail(failure.failure(fmt::format("{} out of range", verdict.field), elementText));
    }
    if (verdict.kind == Verdict::mismatch) {
      return PlainFail(failure.cannotParse(elementText, chunk.elementText));
    }
  }
}

// ---------------------------------------------------------------------------
// Reading: from fields to an instant

// Fills month and day from the day of the year; a message when they clash.
std::optional<std::string_view> applyYearDay(ParsedFields& f) {
  // For example, day 60 of 2024, a leap year, is February 29, while day 60 of 2023 is March 1.
  const date::year year{f.year};
  if (f.yearDay < 1 || f.yearDay > (year.is_leap() ? 366 : 365)) return "day-of-year out of range";
  const date::year_month_day date{date::local_days{year / date::January / 1} +
                                  date::days{f.yearDay - 1}};
  const auto month = static_cast<int>(static_cast<unsigned>(date.month()));
  const auto day = static_cast<int>(static_cast<unsigned>(date.day()));
  // A month or day also read from the text must agree with the day of the year.
  if (f.month >= 0 && f.month != month) return "day-of-year does not match month";
  if (f.day >= 0 && f.day != day) return "day-of-year does not match day";
  f.month = month;
  f.day = day;
  return std::nullopt;
}

DateTime atOffset(const LocalTime& wall, int offsetSeconds, Zone zone) {
  return DateTime{toInstant(wall, offsetSeconds), std::move(zone)};
}

// The offset read fixes the instant. The default zone is kept when it has the same offset at that
// instant, and the same abbreviation if one was read. A zero offset in a "Z" form with no name
// becomes UTC. Otherwise the zone is fixed and named by the abbreviation read, which may be empty.
DateTime placeAtOffset(const LocalTime& wall, const ParsedFields& f, const Zone& defaultZone) {
  const int offset = *f.offsetSeconds;
  DateTime placed = atOffset(wall, offset, Zone::fixed(std::string(f.zoneName), offset));
  const Zone::Offset inDefault = defaultZone.offsetAt(placed.instant);
  if (inDefault.seconds == offset && (f.zoneName.empty() || inDefault.abbreviation == f.zoneName)) {
    placed.zone = defaultZone;
  } else if (offset == 0 && f.offsetInZForm && f.zoneName.empty()) {
    placed.zone = Zone::utc();
  }
  return placed;
}

struct KnownAbbreviation {
  int offsetSeconds = 0;
  bool inForce = false;  // at the wall time read
};

// The offset `zone` pairs with the abbreviation `name` around the wall time.
// Looking a day and half a year away finds the other side of a daylight
// saving change ("EST" read in July in New York).
std::optional<KnownAbbreviation> findAbbreviation(const Zone& zone, const LocalTime& wall,
                                                  std::string_view name) {
  // Probes the wall time itself first, then a day on either side, then half a year on either side.
  static constexpr int kProbeDays[] = {0, -1, 1, -182, 182};
  std::optional<KnownAbbreviation> outOfForce;
  for (const int days : kProbeDays) {
    // Each probe is read as if at offset 0; it only needs to land near the wall time.
    const LocalTime probe(wall.seconds() + date::days{days});
    const Zone::Offset candidate = zone.offsetAt(toInstant(probe, 0));
    if (candidate.abbreviation != name) continue;
    // Checks whether the abbreviation is in force at the wall time itself once it is read with the
    // candidate's offset.
    const Zone::Offset actual = zone.offsetAt(toInstant(wall, candidate.seconds));
    if (actual.abbreviation == name && actual.seconds == candidate.seconds) {
      return KnownAbbreviation{candidate.seconds, true};
    }
    // The first match that is not in force is kept in case no probe finds one that is.
    if (!outOfForce) outOfForce = KnownAbbreviation{candidate.seconds, false};
  }
  return outOfForce;
}

// "GMT+3" and the like carry their offset in the name.
int offsetOfGmtName(std::string_view name) {
  // "GMT+3" has at least five bytes and gives 10800, "GMT-11" gives -39600, and plain "GMT" or any
  // other name gives 0. zoneNameLength admitted only digits after the sign.
  if (!name.starts_with("GMT") || name.size() < 5) return 0;
  int hours = 0;
  for (const char c : name.substr(4)) hours = hours * 10 + (c - '0');
  return (name[3] == '-' ? -hours : hours) * 3'600;
}

DateTime placeByAbbreviation(const LocalTime& wall, std::string_view name,
                             const Zone& defaultZone) {
  if (name == "GMT") return atOffset(wall, 0, Zone::utc());
  if (const auto known = findAbbreviation(defaultZone, wall, name)) {
    // In force, the default zone is kept. Otherwise, as with "EST" read in July, a fixed zone
    // carries the name and its offset.
    if (known->inForce) return atOffset(wall, known->offsetSeconds, defaultZone);
    return atOffset(wall, known->offsetSeconds,
                    Zone::fixed(std::string(name), known->offsetSeconds));
  }
  // A name the default zone does not know gets its GMT offset, or 0, and keeps its name.
  const int offset = offsetOfGmtName(name);
  return atOffset(wall, offset, Zone::fixed(std::string(name), offset));
}

// UTC wins first, then a numeric offset, then an abbreviation, and only then the default zone's
// offset for the wall time.
DateTime placeInZone(const LocalTime& wall, const ParsedFields& f, const Zone& defaultZone) {
  if (f.utc) return atOffset(wall, 0, Zone::utc());
  if (f.offsetSeconds) return placeAtOffset(wall, f, defaultZone);
  if (!f.zoneName.empty()) return placeByAbbreviation(wall, f.zoneName, defaultZone);
  return atOffset(wall, defaultZone.offsetForLocal(wall).seconds, defaultZone);
}

PlainResult<DateTime> assemble(ParsedFields f, const ParseFailure& failure,
                               const Zone& defaultZone) {
  // 12 PM stays 12, 1 PM becomes 13, and 12 AM becomes 0.
  if (f.pm && f.hour < 12) {
    f.hour += 12;
  } else if (f.am && f.hour == 12) {
    f.hour = 0;
  }
  if (f.yearDay >= 0) {
    if (const auto clash = applyYearDay(f)) return PlainFail(failure.failure(*clash));
  } else {
    // A layout without month or day reads as the first of January, or the first of the month.
    if (f.month < 0) f.month = 1;
    if (f.day < 0) f.day = 1;
  }
  const date::year_month_day date{date::year{f.year}, date::month{static_cast<unsigned>(f.month)},
                                  date::day{static_cast<unsigned>(f.day)}};
  // Rejects day 0 and days past the end of the month, such as 2023-02-29 or April 31; the day was
  // read with no range of its own.
  if (!date.ok()) return PlainFail(failure.failure("day out of range"));

  // Years of four digits at most, and offsets of a day or so, keep every
  // reading well inside the range of Instant.
  const LocalTime wall(
      date::local_days{date} + hours{f.hour} + minutes{f.minute} + seconds{f.second},
      nanoseconds{f.nanos});
  return placeInZone(wall, f, defaultZone);
}

}  // namespace

// Converts the instant to local civil fields at the zone's offset once, then writes literals and
// elements in layout order. An empty layout gives an empty string.
std::string formatTime(const DateTime& t, std::string_view layout) {
  const Zone::Offset offset = t.zone.offsetAt(t.instant);
  const CivilTime fields = civilTime(toLocal(t.instant, offset.seconds));

  std::string out;
  for (std::string_view rest = layout;;) {
    const Chunk chunk = nextChunk(rest);
    out += chunk.literal;
    if (chunk.token.element == Element::none) return out;
    appendElement(out, chunk.token, fields, offset);
    rest = chunk.rest;
  }
}

// Scans the layout afresh on each call; TimeLayout keeps its chunks for repeated use.
PlainResult<DateTime> parseTime(std::string_view layout, std::string_view text,
                                const Zone& defaultZone, TextInErrors shown) {
  const ParseFailure failure(layout, text, shown);
  auto fields = readFields(LayoutScan(layout), text, failure);
  if (!fields) return PlainFail(std::move(fields).error());
  return assemble(std::move(fields).value(), failure, defaultZone);
}

// A number at a fixed place of a text of fixed shape.
struct FixedNumber {
  // offset and width are byte positions in the text, and `field` points at the ParsedFields member
  // to fill.
  std::size_t offset = 0;
  std::size_t width = 0;
  int low = 0;
  int high = 0;
  int ParsedFields::*field = nullptr;
};

// Layouts of numbers of full width between literals, such as
// "2006-01-02 15:04:05", fit texts of one shape: the numbers of such a text
// are read straight from their places. A text of any other shape, or with a
// number out of its range, is read element by element, which then says why.
class FixedShape {
 public:
  // None when the layout has other elements, or a literal that the reader
  // would take otherwise (digits, a fraction after the seconds).
  static std::optional<FixedShape> of(std::span<const Chunk> chunks) {
    FixedShape shape;
    bool afterSecond = false;
    // Records each literal byte with its position and gives each number its fixed width. For
    // example, "2006-01-02" gives numbers at 0 (4 wide), 5 and 8 (2 wide), '-' at 4 and 7, and a
    // size of 10.
    for (const Chunk& chunk : chunks) {
      for (const char c : chunk.literal) {
        // A digit in a literal would make the general reader take it as part of a number, so such
        // layouts keep to that reader.
        if (isDigit(c)) return std::nullopt;
      }
      // After the seconds, the general reader would take a fraction, which a byte-by-byte literal
      // match would not do.
      if (afterSecond && !chunk.literal.empty() && isFractionSeparator(chunk.literal.front()))
        return std::nullopt;
      for (const char c : chunk.literal) shape.literals_.emplace_back(shape.size_++, c);
      afterSecond = false;
      const auto number = [&](std::size_t width, int low, int high, int ParsedFields::*field) {
        shape.numbers_.push_back({shape.size_, width, low, high, field});
        shape.size_ += width;
      };
      switch (chunk.token.element) {
        case Element::none:
          return shape;
        case Element::longYear:
          number(4, 0, 9999, &ParsedFields::year);
          break;
        // The unpadded forms still take two digits here. A text with a one-digit value has another
        // length, so it falls to the general reader.
        case Element::numMonth:
        case Element::zeroMonth:
          number(2, 1, 12, &ParsedFields::month);
          break;
        case Element::day:
        case Element::zeroDay:
          // 0 to 99, as the general reader allows; assemble checks the day against the month.
          number(2, 0, 99, &ParsedFields::day);
          break;
        case Element::hour:
          number(2, 0, 23, &ParsedFields::hour);
          break;
        case Element::minute:
        case Element::zeroMinute:
          number(2, 0, 59, &ParsedFields::minute);
          break;
        case Element::second:
        case Element::zeroSecond:
          number(2, 0, 59, &ParsedFields::second);
          afterSecond = true;
          break;
        // Names, zones, fractions, 12-hour hours and the others give up the fixed shape.
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // The fields of `text`; none when it does not have the shape or a number
  // is out of its range.
  std::optional<ParsedFields> read(std::string_view text) const {
    // The length is checked first, so every position below is in range.
    if (text.size() != size_) return std::nullopt;
    for (const auto& [offset, c] : literals_) {
      if (text[offset] != c) return std::nullopt;
    }
    ParsedFields fields;
    for (const FixedNumber& number : numbers_) {
      int value = 0;
      for (std::size_t i = number.offset; i < number.offset + number.width; ++i) {
        // Bytes below '0' wrap to large values, so a single comparison rejects every non-digit.
        const auto digit = static_cast<unsigned char>(text[i] - '0');
        if (digit > 9) return std::nullopt;
        value = value * 10 + digit;
      }
      // Any failure falls back to the general reader, which then words the reason.
      if (value < number.low || value > number.high) return std::nullopt;
      fields.*number.field = value;
    }
    return fields;
  }

 private:
  std::size_t size_ = 0;
  std::vector<std::pair<std::size_t, char>> literals_;  // where each literal byte stands
  std::vector<FixedNumber> numbers_;
};

// The chunks point into the layout text held beside them.
struct TimeLayout::Compiled {
  // Chunks hold views into this string, so it must not change once they are built.
  std::string layout;
  std::vector<Chunk> chunks;
  std::optional<FixedShape> fixedShape;
};

TimeLayout::TimeLayout(std::string_view layout) {
  auto compiled = std::make_shared<Compiled>();
  compiled->layout = layout;
  // The loop stores the closing chunk of token none as well, which LayoutSteps and FixedShape rely
  // on.
  for (std::string_view rest = compiled->layout;;) {
    const Chunk& chunk = compiled->chunks.emplace_back(nextChunk(rest));
    if (chunk.token.element == Element::none) break;
    rest = chunk.rest;
  }
  compiled->fixedShape = FixedShape::of(compiled->chunks);
  compiled_ = std::move(compiled);
}

// Tries the fixed shape first. When it does not fit, the general reader either succeeds on a text
// of another shape or says why the text fails.
PlainResult<DateTime> TimeLayout::parse(std::string_view text, const Zone& defaultZone,
                                        TextInErrors shown) const {
  const ParseFailure failure(compiled_->layout, text, shown);
  if (compiled_->fixedShape) {
    if (auto fields = compiled_->fixedShape->read(text))
      return assemble(std::move(fields).value(), failure, defaultZone);
  }
  auto fields = readFields(LayoutSteps(compiled_->chunks), text, failure);
  if (!fields) return PlainFail(std::move(fields).error());
  return assemble(std::move(fields).value(), failure, defaultZone);
}

}  // namespace korvel
