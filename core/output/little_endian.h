#pragma once
// Moved to common/little_endian.h; kept only until the request handlers include that one.
#include "common/little_endian.h"
