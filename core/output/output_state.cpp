/*
 * Returns the OutputState that Installed<OutputState> holds.
 */
#include "output_state.h"

#include "common/installed.h"

OutputState& Output() { return Installed<OutputState>::Get(); }
