#pragma once

#include <optional>

#include "sources/source.h"

namespace korvel::sources {

// The package's variables: one row built from variables, constants and
// expressions alone, so the record has no fields.
class VariableSource final : public Source {
 public:
  Result<std::optional<Record>> next() override {
    if (done_) return std::optional<Record>();
    done_ = true;
    return std::optional<Record>(Record());
  }
  RowErrorScope rowErrorScope() const override { return RowErrorScope::none; }
  bool singleRow() const override { return true; }

 private:
  bool done_ = false;
};

}  // namespace korvel::sources
