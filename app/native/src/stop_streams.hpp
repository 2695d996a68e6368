// Ends the running connection: raises its stop signal and the LULD task's, cancels and awaits
// the six consumer tasks, and resets connected, total_volume and vwap. Everything else (symbol,
// company information, book, metrics, settings) stays. Emits nothing.
#pragma once

#include "app/native/src/app_state.hpp"

namespace orderlens {

runtime::Task<void> stop_streams(AppState& state);

}  // namespace orderlens
