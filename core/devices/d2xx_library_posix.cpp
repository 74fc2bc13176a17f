/*
 * Loads D2XX through dlopen, binding every symbol at load time (RTLD_NOW) and keeping them local;
 * an empty override variable counts as unset.
 */
#include "d2xx_library.h"

#include <dlfcn.h>

#include <cstdlib>

const char* D2xxLibraryFile() {
    const char* overridden = std::getenv("TERMBRIDGE_D2XX_LIBRARY");
    return overridden != nullptr && *overridden != '\0' ? overridden : "libftd2xx.so";
}

void* OpenD2xxLibrary() { return dlopen(D2xxLibraryFile(), RTLD_NOW | RTLD_LOCAL); }

void* FindD2xxSymbol(void* library, const char* name) { return dlsym(library, name); }
