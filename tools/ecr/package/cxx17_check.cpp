// The installed C++ header must stay usable from C++17 cash-register code.
#include "ecr_client.h"
#include "ecr_client_c.h"

static_assert(__cplusplus == 201703L, "this file checks the headers as C++17");
