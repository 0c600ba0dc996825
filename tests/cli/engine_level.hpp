// The end-to-end table at one CRC-32 engine level (see engine_level.cpp).
#pragma once

namespace tailseek::testing {

// Where TAILSEEK_ENGINE_LEVEL asks for an engine level: sets the CPU-feature
// switch for every child, then skips the calling test when this processor
// cannot run the level's engine, or fails it when the switch does not leave
// that engine running though the processor could. Does nothing otherwise.
void check_engine_level();

}  // namespace tailseek::testing
