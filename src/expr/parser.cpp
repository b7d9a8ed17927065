/*
 * Turns source text into a syntax tree by precedence climbing over the token vector that tokenize
 * produces. Tables give each binary operator its precedence and associativity, each unary operator
 * its binding strength, and each builtin function its name. Parser walks the tokens with a cursor
 * and records only the first error. It signals failure by returning a null node, which every
 * caller passes straight up. Nesting is bounded in two ways: DepthGuard counts the recursion of
 * parseExpression, and make refuses any node whose subtree height passes kMaxNesting. parse
 * rejects over-long source before it tokenizes.
 */
#include "expr/parser.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "expr/lexer.h"
#include "expr/limits.h"
#include "vars/convert.h"

namespace korvel::expr {
namespace {

struct BinaryOperator {
  std::string_view text;
  BinaryOp op;
  int precedence;
  bool rightAssociative = false;
};

// A higher precedence binds tighter. Operators with equal numbers group left to right unless
// rightAssociative is set, as it is only for **.
constexpr std::array<BinaryOperator, 24> kBinaryOperators = {{
    {"or", BinaryOp::kOr, 10},
    {"||", BinaryOp::kOr, 10},
    {"and", BinaryOp::kAnd, 15},
    {"&&", BinaryOp::kAnd, 15},
    {"==", BinaryOp::kEqual, 20},
    {"!=", BinaryOp::kNotEqual, 20},
    {"<", BinaryOp::kLess, 20},
    {">", BinaryOp::kGreater, 20},
    {"<=", BinaryOp::kLessEqual, 20},
    {">=", BinaryOp::kGreaterEqual, 20},
    {"in", BinaryOp::kIn, 20},
    {"not in", BinaryOp::kNotIn, 20},
    {"matches", BinaryOp::kMatches, 20},
    {"contains", BinaryOp::kContains, 20},
    {"startsWith", BinaryOp::kStartsWith, 20},
    {"endsWith", BinaryOp::kEndsWith, 20},
    {"..", BinaryOp::kRange, 25},
    {"+", BinaryOp::kAdd, 30},
    {"-", BinaryOp::kSubtract, 30},
    {"*", BinaryOp::kMultiply, 60},
    {"/", BinaryOp::kDivide, 60},
    {"%", BinaryOp::kModulo, 60},
    {"**", BinaryOp::kPower, 70, true},
}};

struct UnaryOperator {
  std::string_view text;
  UnaryOp op;
  int precedence;
};

// not and ! bind above comparisons and + but below * and **. So "!a && b" is "(!a) && b", while
// "not a * b" is "not (a * b)". Unary - and + at 500 take only a primary, so "-2 ** 2" is "(-2) **
// 2".
constexpr std::array<UnaryOperator, 4> kUnaryOperators = {{
    {"not", UnaryOp::kNot, 50},
    {"!", UnaryOp::kNot, 50},
    {"-", UnaryOp::kNegate, 500},
    {"+", UnaryOp::kPlus, 500},
}};

struct Builtin {
  std::string_view name;
  BuiltinOp op;
};

// len takes only a subject. Every other builtin also needs a closure body in braces.
constexpr std::array<Builtin, 8> kBuiltins = {{
    {"len", BuiltinOp::kLen},
    {"all", BuiltinOp::kAll},
    {"none", BuiltinOp::kNone},
    {"any", BuiltinOp::kAny},
    {"one", BuiltinOp::kOne},
    {"filter", BuiltinOp::kFilter},
    {"map", BuiltinOp::kMap},
    {"count", BuiltinOp::kCount},
}};

template <class Table>
auto findIn(const Table& table, std::string_view text) -> decltype(&table[0]) {
  const auto it =
      std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.text == text; });
  return it != table.end() ? &*it : nullptr;
}

const Builtin* findBuiltin(std::string_view name) {
  const auto it = std::find_if(kBuiltins.begin(), kBuiltins.end(),
                               [&](const Builtin& b) { return b.name == name; });
  return it != kBuiltins.end() ? &*it : nullptr;
}

// Operator words such as "in" may still name a map member.
bool isWordOperator(const Token& token) {
  // Only operators made wholly of ASCII letters, such as "in" or "matches", qualify. "not in"
  // contains a space, so it does not.
  return token.is(TokenKind::kOperator) && !token.value.empty() &&
         std::all_of(token.value.begin(), token.value.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

PlainResult<Value> numberValue(std::string text) {
  // Underscores are dropped before anything else, so 1_000 reads as 1000.
  std::erase(text, '_');
  // Any '.', 'e' or 'E' sends the literal to float parsing before the hex check.
  if (text.find_first_of(".eE") != std::string::npos) {
    auto number = vars::parseFloat(text);
    if (!number) return PlainFail("invalid float literal: " + number.error());
    return Value(*number);
  }
  if (text.find('x') != std::string::npos) {
    std::int64_t number = 0;
    // The prefix is skipped only when the text starts with a lower-case "0x". An 'x' anywhere else
    // leaves it in the digits, and from_chars then stops at it, which reports invalid syntax.
    const std::string_view digits = std::string_view(text).substr(text.starts_with("0x") ? 2 : 0);
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
    // Out-of-range is checked first so that it gets its own message: 0x8000000000000000 does not
    // fit a signed int64.
    if (error == std::errc::result_out_of_range) {
      return PlainFail(
          fmt::format("invalid hex literal: parsing \"{}\": value out of range", text));
    }
    // A bare "0x", an unparsed tail or any other error counts as invalid syntax.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return PlainFail(fmt::format("invalid hex literal: parsing \"{}\": invalid syntax", text));
    }
    return Value(number);
  }
  auto number = vars::parseInteger(text);
  if (!number) return PlainFail("invalid integer literal: " + number.error());
  return Value(*number);
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // The whole input must form one expression. A leftover token that is not end-of-file is reported
  // as unexpected. The error returned is the first one fail recorded.
  Expected<NodePtr, SourceError> run() {
    NodePtr root = parseExpression(0);
    if (root && !current().is(TokenKind::kEof)) root = unexpected();
    if (!root) return Unexpected(std::move(*error_));
    return root;
  }

 private:
  // Counts the recursion of parseExpression, which every nested construct
  // goes through.
  class DepthGuard {
   public:
    // The counter rises on entry and falls in the destructor, so it stays balanced on every early
    // return. Copying is deleted because a copy would decrement the shared counter a second time.
    explicit DepthGuard(std::size_t& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool tooDeep() const { return depth_ > kMaxNesting; }

   private:
    std::size_t& depth_;
  };

  // The loop takes binary operators whose precedence is at least the floor. The right operand gets
  // the floor precedence+1 for left-associative operators and the same precedence for **. For a -
  // b - c, the right side of the first - stops before the second - (30 < 31), which gives (a - b)
  // - c. For 2 ** 3 ** 2, the right side takes 3 ** 2.
  NodePtr parseExpression(int precedence) {
    const DepthGuard guard(depth_);
    if (guard.tooDeep()) return tooDeep(current().offset);
    NodePtr left = parsePrimary();
    while (left && current().is(TokenKind::kOperator)) {
      const BinaryOperator* op = findIn(kBinaryOperators, current().value);
      // Tokens that are not binary operators, such as ",", ":" or "?", end the loop here.
      if (op == nullptr || op->precedence < precedence) break;
      const std::size_t offset = current().offset;
      if (!next()) return nullptr;
      NodePtr right = parseExpression(op->rightAssociative ? op->precedence : op->precedence + 1);
      if (!right) return nullptr;
      left = make(Binary{.op = op->op,
                         .spelling = op->text,
                         .left = std::move(left),
                         .right = std::move(right)},
                  offset);
    }
    // Conditionals are tried only at floor 0, so "?" binds more loosely than every binary
    // operator.
    if (left && precedence == 0) return parseConditional(std::move(left));
    return left;
  }

  // "c ? a : b" and "c ?: b"; only at the top of an expression.
  NodePtr parseConditional(NodePtr condition) {
    // In the short form "c ?: b", then stays null. Each branch is parsed at floor 0, so "a ? b : c
    // ? d : e" nests to the right.
    while (condition && current().is(TokenKind::kOperator, "?")) {
      const std::size_t offset = current().offset;
      if (!next()) return nullptr;
      NodePtr then;
      if (current().is(TokenKind::kOperator, ":")) {
        if (!next()) return nullptr;
      } else {
        then = parseExpression(0);
        if (!then || !expect(TokenKind::kOperator, ":")) return nullptr;
      }
      NodePtr otherwise = parseExpression(0);
      if (!otherwise) return nullptr;
      condition = make(Conditional{.condition = std::move(condition),
                                   .then = std::move(then),
                                   .otherwise = std::move(otherwise)},
                       offset);
    }
    return condition;
  }

  NodePtr parsePrimary() {
    const Token& token = current();
    // "contains" is a binary operator, but right before "(" it is read as a function name instead.
    if (token.is(TokenKind::kOperator, "contains") && peek().is(TokenKind::kBracket, "(")) {
      // The operator word is also the name of an inbuilt function.
      if (!next()) return nullptr;
      return parseIdentifierExpression(token);
    }
    if (token.is(TokenKind::kOperator)) {
      if (const UnaryOperator* op = findIn(kUnaryOperators, token.value)) {
        if (!next()) return nullptr;
        NodePtr operand = parseExpression(op->precedence);
        if (!operand) return nullptr;
        return parsePostfix(
            make(Unary{.op = op->op, .spelling = op->text, .operand = std::move(operand)},
                 token.offset));
      }
    }
    if (token.is(TokenKind::kBracket, "(")) {
      if (!next()) return nullptr;
      NodePtr inner = parseExpression(0);
      if (!inner || !expect(TokenKind::kBracket, ")")) return nullptr;
      return parsePostfix(std::move(inner));
    }
    if (token.is(TokenKind::kOperator, "#") || token.is(TokenKind::kOperator, ".")) {
      if (closureDepth_ == 0)
        return fail("cannot use pointer accessor outside closure", token.offset);
      // A leading "." inside a closure is short for "#.".
      if (token.value == "#" && !next()) return nullptr;
      return parsePostfix(make(ClosureElement{}, token.offset));
    }
    return parsePrimaryExpression();
  }

  NodePtr parsePrimaryExpression() {
    const Token& token = current();
    switch (token.kind) {
      case TokenKind::kIdentifier:
        if (!next()) return nullptr;
        // true, false and nil arrive as identifiers and become literals. Any other name goes on to
        // parseIdentifierExpression.
        if (token.value == "true") return make(Literal{Value(true)}, token.offset);
        if (token.value == "false") return make(Literal{Value(false)}, token.offset);
        if (token.value == "nil") return make(Literal{Value()}, token.offset);
        return parseIdentifierExpression(token);
      case TokenKind::kNumber: {
        if (!next()) return nullptr;
        auto value = numberValue(token.value);
        // The literal is judged once the token after it is read.
        if (!value) return fail(std::move(value).error(), current().offset);
        return make(Literal{std::move(value).value()}, token.offset);
      }
      case TokenKind::kString:
        if (!next()) return nullptr;
        return make(Literal{Value(token.value)}, token.offset);
      default:
        // Only "[" and "{" can start a primary among the remaining tokens; anything else is
        // unexpected.
        if (token.is(TokenKind::kBracket, "[")) return parseArray();
        if (token.is(TokenKind::kBracket, "{")) return parseMap();
        return unexpected();
    }
  }

  // `token` (already consumed) is a name: a variable, a call or a builtin.
  NodePtr parseIdentifierExpression(const Token& token) {
    // A name counts as a call only when "(" follows, so a bare "len" is an ordinary variable.
    if (!current().is(TokenKind::kBracket, "(")) {
      return parsePostfix(make(Identifier{.name = token.value}, token.offset));
    }
    if (const Builtin* builtin = findBuiltin(token.value)) {
      return parsePostfix(parseBuiltin(*builtin, token.offset));
    }
    NodePtr callee = make(Identifier{.name = token.value}, token.offset);
    if (!callee) return nullptr;
    auto args = parseArguments();
    if (!args) return nullptr;
    return parsePostfix(
        make(Call{.callee = std::move(callee), .args = std::move(*args)}, token.offset));
  }

  // For example, all(xs, {# > 0}) gives a subject xs and a body "# > 0", while len(xs) has no
  // body.
  NodePtr parseBuiltin(const Builtin& builtin, std::size_t offset) {
    if (!expect(TokenKind::kBracket, "(")) return nullptr;
    NodePtr subject = parseExpression(0);
    if (!subject) return nullptr;
    NodePtr body;
    if (builtin.op != BuiltinOp::kLen) {
      if (!expect(TokenKind::kOperator, ",")) return nullptr;
      body = parseClosure();
      if (!body) return nullptr;
    }
    if (!expect(TokenKind::kBracket, ")")) return nullptr;
    return make(
        BuiltinCall{.op = builtin.op, .subject = std::move(subject), .body = std::move(body)},
        offset);
  }

  // The counter lets "#" appear at any depth of nested closures and refuses it outside them.
  NodePtr parseClosure() {
    if (!expect(TokenKind::kBracket, "{")) return nullptr;
    ++closureDepth_;
    NodePtr body = parseExpression(0);
    --closureDepth_;
    if (!body || !expect(TokenKind::kBracket, "}")) return nullptr;
    return body;
  }

  std::optional<std::vector<NodePtr>> parseArguments() {
    if (!expect(TokenKind::kBracket, "(")) return std::nullopt;
    std::vector<NodePtr> args;
    while (!current().is(TokenKind::kBracket, ")")) {
      // Commas are required between arguments. A trailing comma leads parseExpression onto ")",
      // which fails as unexpected.
      if (!args.empty() && !expect(TokenKind::kOperator, ",")) return std::nullopt;
      NodePtr arg = parseExpression(0);
      if (!arg) return std::nullopt;
      args.push_back(std::move(arg));
    }
    if (!expect(TokenKind::kBracket, ")")) return std::nullopt;
    return args;
  }

  NodePtr parseArray() {
    const std::size_t offset = current().offset;
    if (!expect(TokenKind::kBracket, "[")) return nullptr;
    std::vector<NodePtr> items;
    while (!current().is(TokenKind::kBracket, "]")) {
      if (!items.empty()) {
        if (!expect(TokenKind::kOperator, ",")) return nullptr;
        // A trailing comma is allowed, so [1, 2,] has two items.
        if (current().is(TokenKind::kBracket, "]")) break;
      }
      NodePtr item = parseExpression(0);
      if (!item) return nullptr;
      items.push_back(std::move(item));
    }
    if (!expect(TokenKind::kBracket, "]")) return nullptr;
    return parsePostfix(make(ArrayLiteral{std::move(items)}, offset));
  }

  NodePtr parseMap() {
    const std::size_t offset = current().offset;
    if (!expect(TokenKind::kBracket, "{")) return nullptr;
    std::vector<std::pair<NodePtr, NodePtr>> entries;
    while (!current().is(TokenKind::kBracket, "}")) {
      if (!entries.empty()) {
        if (!expect(TokenKind::kOperator, ",")) return nullptr;
        if (current().is(TokenKind::kBracket, "}")) break;
        // A doubled comma is reported as an unexpected token instead of the long map-key message.
        if (current().is(TokenKind::kOperator, ",")) return unexpected();
      }
      NodePtr key = parseMapKey();
      if (!key || !expect(TokenKind::kOperator, ":")) return nullptr;
      NodePtr value = parseExpression(0);
      if (!value) return nullptr;
      entries.emplace_back(std::move(key), std::move(value));
    }
    if (!expect(TokenKind::kBracket, "}")) return nullptr;
    return parsePostfix(make(MapLiteral{std::move(entries)}, offset));
  }

  // Names and numbers are keys as written; other keys are parenthesised.
  NodePtr parseMapKey() {
    const Token& token = current();
    // The key becomes a text literal of the token's spelling, so the number key 1 gives the text
    // "1", not an integer.
    if (token.is(TokenKind::kNumber) || token.is(TokenKind::kString) ||
        token.is(TokenKind::kIdentifier)) {
      if (!next()) return nullptr;
      return make(Literal{Value(token.value)}, token.offset);
    }
    // A parenthesised key is parsed as a full expression starting at "(", so operators after the
    // ")" also belong to the key.
    if (token.is(TokenKind::kBracket, "(")) return parseExpression(0);
    return fail(
        fmt::format("a map key must be a quoted string, a number, a identifier, or an expression "
                    "enclosed in parentheses (unexpected token {})",
                    describe(token)),
        token.offset);
  }

  // Member access, calls of map members, indexing and slicing.
  NodePtr parsePostfix(NodePtr node) {
    bool optional = false;
    // The loop chains any number of accessors, such as a.b[0].c. A null node from a failed step
    // ends it.
    while (node) {
      const Token& token = current();
      if (token.is(TokenKind::kOperator, ".") || token.is(TokenKind::kOperator, "?.")) {
        // Once "?." appears, the rest of the chain is nil-safe too.
        optional = optional || token.value == "?.";
        node = parseMember(std::move(node), optional);
      } else if (token.is(TokenKind::kBracket, "[")) {
        node = parseIndexOrSlice(std::move(node));
      } else {
        break;
      }
    }
    return node;
  }

  NodePtr parseMember(NodePtr object, bool optional) {
    const std::size_t offset = current().offset;
    if (!next()) return nullptr;
    const Token& name = current();
    // The name token is consumed before it is checked, so the error is reported at the name's own
    // offset. The reference stays valid because tokens_ is never resized.
    if (!next()) return nullptr;
    if (!name.is(TokenKind::kIdentifier) && !isWordOperator(name))
      return fail("expected name", name.offset);
    NodePtr member =
        make(MemberAccess{.object = std::move(object), .name = name.value, .optional = optional},
             offset);
    // A "(" right after the member turns it into a call with the member access as callee, placed
    // at the name's offset.
    if (!member || !current().is(TokenKind::kBracket, "(")) return member;
    auto args = parseArguments();
    if (!args) return nullptr;
    return make(Call{.callee = std::move(member), .args = std::move(*args)}, name.offset);
  }

  NodePtr parseIndexOrSlice(NodePtr object) {
    const std::size_t offset = current().offset;
    if (!next()) return nullptr;
    NodePtr from;
    // These cover "[i]" as an index, and "[i:j]", "[i:]", "[:j]" and "[:]" as slices. A missing
    // bound is left as a null node.
    if (!current().is(TokenKind::kOperator, ":")) {
      from = parseExpression(0);
      if (!from) return nullptr;
      if (!current().is(TokenKind::kOperator, ":")) {
        if (!expect(TokenKind::kBracket, "]")) return nullptr;
        return make(IndexAccess{.object = std::move(object), .index = std::move(from)}, offset);
      }
    }
    if (!next()) return nullptr;  // the ":"
    NodePtr to;
    if (!current().is(TokenKind::kBracket, "]")) {
      to = parseExpression(0);
      if (!to) return nullptr;
    }
    if (!expect(TokenKind::kBracket, "]")) return nullptr;
    return make(
        SliceAccess{.object = std::move(object), .from = std::move(from), .to = std::move(to)},
        offset);
  }

  NodePtr make(Node::Expr expr, std::size_t offset) {
    // Height is one more than the tallest child. This bounds trees that are built in loops instead
    // of by recursion, such as long a + b + c chains or a.b.c… postfix chains, which DepthGuard
    // never sees.
    auto node = std::make_unique<Node>(Node{.expr = std::move(expr), .offset = offset});
    std::size_t below = 0;
    forEachChild(*node, [&](const Node& child) { below = std::max(below, child.height); });
    node->height = below + 1;
    if (node->height > kMaxNesting) return tooDeep(offset);
    return node;
  }

  const Token& current() const { return tokens_[index_]; }
  // Clamped to the last token, so peeking at the end reads that last token again.
  const Token& peek() const { return tokens_[std::min(index_ + 1, tokens_.size() - 1)]; }

  bool next() {
    // The cursor never moves past the last token, so current() always indexes inside tokens_.
    if (index_ + 1 >= tokens_.size()) {
      fail("unexpected end of expression", current().offset);
      return false;
    }
    ++index_;
    return true;
  }

  bool expect(TokenKind kind, std::string_view value) {
    if (current().is(kind, value)) return next();
    unexpected();
    return false;
  }

  NodePtr unexpected() { return fail("unexpected token " + describe(current()), current().offset); }

  NodePtr tooDeep(std::size_t offset) {
    return fail(fmt::format("expression is nested too deeply (more than {} levels)", kMaxNesting),
                offset);
  }

  NodePtr fail(std::string message, std::size_t offset) {
    // Only the first failure is kept. Later calls made while the failure unwinds do not overwrite
    // it.
    if (!error_) error_ = SourceError{.message = std::move(message), .offset = offset};
    return nullptr;
  }

  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t depth_ = 0;
  std::size_t closureDepth_ = 0;
  std::optional<SourceError> error_;
};

}  // namespace

Expected<NodePtr, SourceError> parse(std::string_view source) {
  if (source.size() > kMaxSourceLength) {
    return Unexpected(
        SourceError{.message = fmt::format("expression of {} bytes is too long (at most {})",
                                           source.size(), kMaxSourceLength)});
  }
  auto tokens = tokenize(source);
  if (!tokens) return Unexpected(std::move(tokens).error());
  return Parser(std::move(tokens).value()).run();
}

}  // namespace korvel::expr
