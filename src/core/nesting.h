#pragma once

namespace korvel {

// Maps, lists and decoded documents nest at most this deep: they are built,
// compared, printed and destroyed recursively.
inline constexpr int kMaxNestingDepth = 256;

}  // namespace korvel
