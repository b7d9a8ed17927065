#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::xlsx {

// Which day serial 0 stands for: 1899-12-31 (with the fictitious 1900-02-29
// of serial 60) or 1904-01-01.
enum class DateSystem { from1900, from1904 };

// The code of a built-in number format id; none for ids without one.
std::optional<std::string_view> builtinFormatCode(unsigned id);

// A number as the General format shows it: up to 15 significant digits,
// scientific outside the range a cell shows in full.
void renderGeneral(double value, std::string& out);

// A number format code, parsed once, rendered for many cells. Codes or
// sections it cannot render (fractions, unknown tokens) fall back to General.
class NumberFormat {
 public:
  NumberFormat() = default;  // General
  static NumberFormat parse(std::string_view code);

  bool isGeneral() const { return sections_.empty(); }
  // Appends the display text of `value`.
  void render(double value, DateSystem system, std::string& out) const;

  enum class TokenKind {
    literal,
    digitZero,
    digitHash,
    digitSpace,
    point,
    comma,
    exponent,
    general,
    text,
    year,
    month,
    day,
    hour,
    minute,
    second,
    subsecond,
    ampm,
    elapsedHours,
    elapsedMinutes,
    elapsedSeconds,
  };
  struct Token {
    TokenKind kind = TokenKind::literal;
    std::string text;  // literal text; the AM/PM marks as written
    int width = 0;     // letters of a date code, digits of a subsecond or exponent
  };
  struct Condition {
    std::string op;
    double operand = 0;
    bool holds(double value) const;
  };
  struct Section {
    std::vector<Token> tokens;
    std::optional<Condition> condition;
    bool isDate = false;
    bool grouping = false;
    int scaleThousands = 0;
    int percent = 0;
    bool renderable = true;
  };

 private:
  const Section* choose(double& value) const;

  std::vector<Section> sections_;
};

}  // namespace korvel::xlsx
