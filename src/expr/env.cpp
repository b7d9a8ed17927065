/*
 * Stores an environment's names in a Layout that maps each name to a position in the values
 * vector, which lets compiled programs read by index. Setting an existing name writes in place. A
 * new name is appended, and the layout is copied first when others share it.
 */
#include "expr/env.h"

namespace korvel::expr {

std::optional<std::size_t> Env::Layout::indexOf(std::string_view name) const {
  const auto it = positions_.find(name);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

std::size_t Env::Layout::add(std::string name) {
  // Positions run 0, 1, 2 in order of addition. set calls this only for names that are absent.
  const std::size_t position = positions_.size();
  positions_.emplace(std::move(name), position);
  return position;
}

Env::Env() : layout_(std::make_shared<Layout>()) {}

void Env::set(std::string_view name, Value value) {
  if (const auto index = layout_->indexOf(name)) {
    values_[*index] = std::move(value);
    return;
  }
  // Programs and copies that hold the layout keep it as it was.
  if (layout_.use_count() > 1) layout_ = std::make_shared<Layout>(*layout_);
  layout_->add(std::string(name));
  values_.push_back(std::move(value));
}

const Value* Env::find(std::string_view name) const {
  const auto index = layout_->indexOf(name);
  return index ? &values_[*index] : nullptr;
}

std::optional<std::size_t> Env::indexOf(std::string_view name) const {
  return layout_->indexOf(name);
}

}  // namespace korvel::expr
