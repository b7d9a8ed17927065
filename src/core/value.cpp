/*
 * Turns a Value into text in two ways: appendJson, reached through toCompactJson, writes compact
 * JSON and fails on values JSON cannot hold, while formatV writes a plain space-separated form
 * with unquoted strings. Both recurse through maps and lists and print doubles through
 * appendFloat. appendFloat first tries appendShortDecimal and otherwise lays out the shortest
 * scientific digits from std::to_chars in fixed notation. jsonNumber switches to exponent form
 * only for very small or very large magnitudes.
 */
#include "core/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace korvel {
namespace {

// Merges several lambdas into one visitor, so std::visit picks the overload that matches the
// alternative held.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
          // U+2028 and U+2029 end lines in JavaScript.
          out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two continuation bytes already written as part of the escape; the i + 2
          // check above guarantees both exist.
          i += 2;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string jsonNumber(double d) {
  // Plain notation within the usual range, exponent form beyond it.
  const double a = std::fabs(d);
  // Zero is excluded so it goes through formatFloat; 1e-7 and 1e21 take the exponent form, while
  // 1e-6 and 1e20 stay plain.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, end);
    // Shorten the exponent: 1e-07 -> 1e-7.
    if (auto e = s.find('e'); e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') {
      // std::to_chars writes at least two exponent digits, so "1e-07" becomes "1e-7"; "1e+21" has
      // no leading zero and is kept.
      s.erase(e + 2, 1);
    }
    return s;
  }
  return formatFloat(d);
}

PlainStatus appendJson(std::string& out, const Value& value) {
  return std::visit(
      Overloaded{
          [&](std::monostate) -> PlainStatus { out += "null"; return {}; },
          [&](const std::string& s) -> PlainStatus { appendJsonString(out, s); return {}; },
          [&](std::int64_t n) -> PlainStatus { out += std::to_string(n); return {}; },
          [&](double d) -> PlainStatus {
            // NaN and infinities fail with their formatFloat text, e.g. "json: unsupported value:
            // +Inf".
            if (!std::isfinite(d)) return PlainFail("json: unsupported value: " + formatFloat(d));
            out += jsonNumber(d);
            return {};
          },
          [&](bool b) -> PlainStatus { out += b ? "true" : "false"; return {}; },
          [&](const DateTime& t) -> PlainStatus { appendJsonString(out, toDefaultText(t)); return {}; },
          [&](const std::shared_ptr<const ValueMap>& m) -> PlainStatus {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, v] : *m) {
              if (!first) out.push_back(',');
              first = false;
              appendJsonString(out, k);
              out.push_back(':');
              // The first failure returns at once and leaves `out` partly written.
              if (auto st = appendJson(out, v); !st) return st;
            }
            out.push_back('}');
            return {};
          },
          [&](const std::shared_ptr<const ValueList>& l) -> PlainStatus {
            out.push_back('[');
            for (std::size_t i = 0; i < l->size(); ++i) {
              if (i) out.push_back(',');
              if (auto st = appendJson(out, (*l)[i]); !st) return st;
            }
            out.push_back(']');
            return {};
          },
          [&](const Bytes& b) -> PlainStatus { appendJsonString(out, b.data); return {}; },
          [&](const Decimal& d) -> PlainStatus { out += d.text; return {}; },
          [&](const BigInt& b) -> PlainStatus { out += b.text; return {}; },
          [&](const FunctionRef& f) -> PlainStatus {
            return PlainFail("json: unsupported type: func " + f.name);
          },
      },
      value.storage());
}

// Most floats written are short decimals (prices, amounts, rates). A
// decimal of at most 15 digits that reads back as `d` is the only one of its
// length within the rounding interval of `d`, so the fewest fraction digits
// that read back give the shortest digits, as the general search would:
// found by scaling, and checked exactly (both operands of the division are
// exact, and the division rounds correctly). False for other values.
bool appendShortDecimal(std::string& out, double d) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  constexpr double kMaxDigits = 1e15;
  const double magnitude = std::fabs(d);
  // Rejects zero, NaN and magnitudes of 1e15 or more, so every scaled value fits in int64.
  if (!(magnitude > 0 && magnitude < kMaxDigits)) return false;  // also NaN
  for (std::size_t fraction = 0; fraction < std::size(kPowersOfTen); ++fraction) {
    const double product = magnitude * kPowersOfTen[fraction];
    if (product >= kMaxDigits) return false;
    // Rounded half up by truncating: the check below says whether it holds.
    const auto scaled = static_cast<double>(static_cast<std::int64_t>(product + 0.5));
    // Example 12.5: with no fraction digits the product rounds to 13, and 13 != 12.5; with one
    // digit it gives 125, and 125 / 10 == 12.5, so the digits are "125".
    if (scaled / kPowersOfTen[fraction] != magnitude) continue;
    char digits[24];
    const auto count = static_cast<std::size_t>(
        std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(scaled)).ptr -
        digits);
    // A sign, "0." and up to 8 zeros, or a point, and up to 15 digits.
    char text[32];
    char* end = text;
    if (d < 0) *end++ = '-';
    // All digits are fractional, e.g. 0.005 has fraction 3 and digits "5", which gives "0."
    // followed by two zeros and "5".
    if (fraction >= count) {
      *end++ = '0';
      *end++ = '.';
      end = std::fill_n(end, fraction - count, '0');
      end = std::copy_n(digits, count, end);
    } else {
      // Example: digits "125" with fraction 1 give "12", a point and "5".
      end = std::copy_n(digits, count - fraction, end);
      if (fraction > 0) {
        *end++ = '.';
        end = std::copy_n(digits + count - fraction, fraction, end);
      }
    }
    out.append(text, static_cast<std::size_t>(end - text));
    return true;
  }
  return false;
}

}  // namespace

const char* Value::typeName() const {
  static constexpr const char* kNames[] = {"<nil>", "string", "int",     "float",  "bool",   "datetime",
                                           "map",   "list",   "bytes",   "decimal", "bigint", "func"};
  static_assert(std::size(kNames) == std::variant_size_v<Storage>);
  // The names follow the order of the variant alternatives; the static_assert keeps the two counts
  // equal.
  return kNames[v_.index()];
}

bool operator==(const Value& a, const Value& b) {
  // Maps and lists are compared through map() and list() rather than by comparing the stored
  // shared_ptr values, which would compare only the pointers.
  if (a.isMap() && b.isMap()) return a.map() == b.map();
  if (a.isList() && b.isList()) return a.list() == b.list();
  return a.v_ == b.v_;
}

void appendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Zero is not taken by appendShortDecimal, so it reaches the scientific path, and -0.0 prints as
  // "-0".
  if (appendShortDecimal(out, d)) return;
  // The shortest digits come from the scientific form: the shortest fixed
  // form of 1e23 is 99999999999999991611392, as long as any other.
  char scientific[32];
  const char* const end =
      std::to_chars(scientific, scientific + sizeof scientific, d, std::chars_format::scientific)
          .ptr;
  const char* const e = std::find(static_cast<const char*>(scientific), end, 'e');
  int exponent = 0;
  // A '+' after the 'e' is skipped, since std::from_chars does not accept a leading plus sign.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  char digits[24];
  int length = 0;
  // Example: "-1.2345e+20" gives digits "12345" and exponent 20.
  for (const char* c = scientific; c < e; ++c) {
    if (*c != '-' && *c != '.') digits[length++] = *c;
  }
  // The value is 0.digits * 10^point.
  const int point = exponent + 1;
  if (std::signbit(d)) out += '-';
  // Example 1.5e-7: point is -6, so "0." is followed by six zeros and "15".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, static_cast<std::size_t>(length));
  } else if (point >= length) {
    out.append(digits, static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(point - length), '0');
  } else {
    // Example: digits "12345" with point 2 give "12.345".
    out.append(digits, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits + point, static_cast<std::size_t>(length - point));
  }
}

std::string formatFloat(double d) {
  std::string out;
  appendFloat(out, d);
  return out;
}

PlainResult<std::string> toCompactJson(const Value& value) {
  std::string out;
  // On failure the partly written text is dropped and only the error is returned.
  if (auto st = appendJson(out, value); !st) return PlainFail(std::move(st).error());
  return out;
}

// Writes a Value as plain text: strings and bytes unquoted, nil as "<nil>", maps as "map[k:v k:v]"
// and lists as "[a b]", with elements formatted recursively.
std::string formatV(const Value& value) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> std::string { return "<nil>"; },
          [](const std::string& s) -> std::string { return s; },
          [](std::int64_t n) -> std::string { return std::to_string(n); },
          [](double d) -> std::string { return formatFloat(d); },
          [](bool b) -> std::string { return b ? "true" : "false"; },
          [](const DateTime& t) -> std::string { return toDefaultText(t); },
          [](const std::shared_ptr<const ValueMap>& m) -> std::string {
            std::string out = "map[";
            bool first = true;
            for (const auto& [k, v] : *m) {
              if (!first) out.push_back(' ');
              first = false;
              out += k + ":" + formatV(v);
            }
            return out + "]";
          },
          [](const std::shared_ptr<const ValueList>& l) -> std::string {
            std::string out = "[";
            for (std::size_t i = 0; i < l->size(); ++i) {
              if (i) out.push_back(' ');
              out += formatV((*l)[i]);
            }
            return out + "]";
          },
          [](const Bytes& b) -> std::string { return b.data; },
          [](const Decimal& d) -> std::string { return d.text; },
          [](const BigInt& b) -> std::string { return b.text; },
          [](const FunctionRef& f) -> std::string { return "func " + f.name; },
      },
      value.storage());
}

}  // namespace korvel
