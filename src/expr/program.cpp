/*
 * Compiles source into a Program and runs it against environments. compile parses and checks the
 * tree against an Env, keeping the names the tree reads and, for each name, its index in that
 * Env's layout. run binds each name to a Value pointer and evaluates the tree over those slots.
 * Binding looks in an overlay first, then in the env by cached index when its layout matches, then
 * by name, and gives nil if all fail. Errors are worded with the kept source, and std::exceptions
 * are caught and turned into failures.
 */
#include "expr/program.h"

#include <array>
#include <exception>
#include <span>

#include "expr/ast.h"
#include "expr/checker.h"
#include "expr/evaluator.h"
#include "expr/parser.h"

namespace korvel::expr {
namespace {

// Room for the names of typical expressions without a heap allocation.
constexpr std::size_t kInlineSlots = 16;

// A static nil gives unbound names a pointer that outlives every run.
const Value& nilValue() {
  static const Value kNil;
  return kNil;
}

}  // namespace

Program::Program(std::string source, std::unique_ptr<Node> root, std::vector<std::string> names,
                 std::vector<std::size_t> envIndexes, std::shared_ptr<const Env::Layout> layout)
    : source_(std::move(source)),
      root_(std::move(root)),
      names_(std::move(names)),
      envIndexes_(std::move(envIndexes)),
      layout_(std::move(layout)) {}

Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;
Program::~Program() = default;

PlainResult<Value> Program::run(const Env& env, RegexCache* regexes) const {
  return runWith(env, nullptr, regexes);
}

PlainResult<Value> Program::run(const Env& env, const Env& overlay, RegexCache* regexes) const {
  return runWith(env, &overlay, regexes);
}

PlainResult<Value> Program::runWith(const Env& env, const Env* overlay, RegexCache* regexes) const {
  std::array<const Value*, kInlineSlots> inlineSlots;  // filled below, slot by slot
  std::vector<const Value*> heapSlots;
  std::span<const Value*> slots(inlineSlots.data(), names_.size());
  if (names_.size() > kInlineSlots) {
    heapSlots.resize(names_.size());
    slots = heapSlots;
  }
  // The cached indexes are only valid for the layout compile saw. Any other env falls back to
  // lookup by name. Program keeps that layout alive, so its address cannot be taken by a different
  // one.
  const bool sameLayout = env.layoutId() == layout_.get();
  for (std::size_t slot = 0; slot < names_.size(); ++slot) {
    // Overlay values take priority over the env for the same name.
    const Value* value = overlay != nullptr ? overlay->find(names_[slot]) : nullptr;
    if (value == nullptr) {
      value = sameLayout && envIndexes_[slot] != kNoSlot ? &env.at(envIndexes_[slot])
                                                         : env.find(names_[slot]);
    }
    slots[slot] = value != nullptr ? value : &nilValue();
  }
  return runSlots(slots, regexes);
}

PlainResult<Value> Program::runSlots(std::span<const Value* const> slots,
                                     RegexCache* regexes) const {
  try {
    // Each run starts with its own state, so runs share nothing but the regex cache passed in.
    RunState state{.calls = {.regexes = regexes}};
    Value result;
    if (auto done = evaluateTree(*root_, slots, state, result); !done) {
      // describeError needs the source text, which is why Program keeps its own copy.
      return PlainFail(describeError(done.error(), source_));
    }
    return result;
  } catch (const std::exception& fault) {
    return PlainFail(fault.what());
  }
}

PlainResult<Program> compile(std::string_view source, const Env& env,
                             const CompileOptions& options) {
  try {
    auto tree = parse(source);
    if (!tree) return PlainFail(describeError(tree.error(), source));
    auto slots = check(**tree, env, CheckOptions{.mustBeBoolean = options.mustBeBoolean});
    if (!slots) return PlainFail(describeError(slots.error(), source));
    return Program(std::string(source), std::move(tree).value(), std::move(slots->names),
                   std::move(slots->envIndexes), env.layout());
  } catch (const std::exception& fault) {
    return PlainFail(fault.what());
  }
}

PlainResult<Value> evaluate(std::string_view source, const Env& env,
                            const CompileOptions& options) {
  auto program = compile(source, env, options);
  if (!program) return PlainFail(std::move(program).error());
  // It runs on the same env it compiled against, so the cached layout indexes apply.
  return program->run(env);
}

}  // namespace korvel::expr
