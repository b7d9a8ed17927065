#pragma once

#include "core/error.h"
#include "package/document.h"
#include "package/model.h"

namespace korvel::package {

// Maps a decoded document onto the package model. Unknown keys are ignored and
// null values leave their fields empty. A value of the wrong kind fails with a
// message naming where it is, such as
//   jobs[1].timeout: expected an integer, found a string
// YAML plain scalars are read as the field needs: `5` fills an integer or a
// text, `true` a boolean or a text.
PlainResult<packageConfig> decodePackageConfig(const Node& document);

}  // namespace korvel::package
