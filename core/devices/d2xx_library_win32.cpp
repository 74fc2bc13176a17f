#include "d2xx_library.h"

#include <windows.h>

#include <cstdlib>

void* OpenD2xxLibrary() {
    const char* overridden = std::getenv("TERMBRIDGE_D2XX_LIBRARY");
    const char* path = overridden != nullptr && *overridden != '\0' ? overridden : "ftd2xx.dll";
    return reinterpret_cast<void*>(LoadLibraryA(path));
}

void* FindD2xxSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
