/*
 * Turns off dumpability and sets the core size limit to zero.
 */
#include <sys/prctl.h>
#include <sys/resource.h>

#include "undumpable.h"

void MakeProcessUndumpable() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}
