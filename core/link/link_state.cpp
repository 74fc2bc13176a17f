#include "link_state.h"

#include "common/installed.h"

LinkState& Link() { return Installed<LinkState>::Get(); }
