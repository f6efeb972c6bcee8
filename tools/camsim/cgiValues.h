// Value checks shared by the simulator's settings, encoder and PTZ state:
// how a camera of the family parses the numbers and words of its CGI
// commands, and the outcome of a write. Plain functions, no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel {
namespace camsim {

// Outcome of writing one setting; the dispatcher turns it into the camera's
// answer ("ok" with the new value, or the family's error answer).
enum class ESetResult { Ok, Unknown, ReadOnly, Invalid };

// A decimal integer as the camera reads it: optional minus sign, digits
// only, no spaces, within int range. Anything else is refused.
std::optional<int> parseDecimal(const std::string& text);

// parseDecimal, and the value lies within [low, high].
std::optional<int> parseDecimalIn(const std::string& text, int low, int high);

// Splits at every comma, keeping empty items (the camera refuses them).
std::vector<std::string> splitAtCommas(const std::string& text);

} // namespace camsim
} // namespace kestrel
