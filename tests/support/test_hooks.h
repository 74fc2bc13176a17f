#pragma once
// The core's hooks for tests. They are defined next to the state they reach, but only tests
// may call them, so the production headers do not offer them.

class RequestState;

// The transaction hand-over back to its start state.
void ResetTransactionState(RequestState& state);
