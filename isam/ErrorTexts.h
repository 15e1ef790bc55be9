// The message text of every engine code.
#pragma once

#include <cstdint>
#include <string>

namespace vellox::isam {

// The engine's text for code (CP437 bytes; at most 255 characters); the
// empty text for every code without one, 0 among them.
std::string engineErrorText(int16_t code);

}  // namespace vellox::isam
