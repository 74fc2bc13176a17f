#include "undumpable.h"

// Windows writes no dump of a process unless error reporting is set up to keep one, which the
// administrator decides.
void MakeProcessUndumpable() {}
