/*
 * Loads D2XX through LoadLibraryA and finds its symbols with GetProcAddress, carrying the module
 * handle as void*; an empty override variable counts as unset.
 */
#include "d2xx_library.h"

#include <windows.h>

#include <cstdlib>

const char* D2xxLibraryFile() {
    const char* overridden = std::getenv("TERMBRIDGE_D2XX_LIBRARY");
    return overridden != nullptr && *overridden != '\0' ? overridden : "ftd2xx.dll";
}

void* OpenD2xxLibrary() { return reinterpret_cast<void*>(LoadLibraryA(D2xxLibraryFile())); }

void* FindD2xxSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
