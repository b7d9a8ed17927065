#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value.h"

namespace korvel::expr {

// The names an expression can read and their values. A program compiled
// against an environment reads it by position; setting a name that exists
// keeps every position, so one environment can serve row after row.
class Env {
 public:
  // The names and their positions; shared by copies of an environment until
  // one of them gains a name.
  class Layout;

  Env();

  // Adds `name`, or gives it a new value.
  void set(std::string_view name, Value value);

  const Value* find(std::string_view name) const;
  std::optional<std::size_t> indexOf(std::string_view name) const;
  const Value& at(std::size_t index) const { return values_[index]; }
  std::size_t size() const { return values_.size(); }

  std::shared_ptr<const Layout> layout() const { return layout_; }
  // Equal for environments that share their names and positions.
  const Layout* layoutId() const { return layout_.get(); }

 private:
  std::shared_ptr<Layout> layout_;
  std::vector<Value> values_;
};

class Env::Layout {
 public:
  std::optional<std::size_t> indexOf(std::string_view name) const;
  std::size_t add(std::string name);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> positions_;
};

}  // namespace korvel::expr
