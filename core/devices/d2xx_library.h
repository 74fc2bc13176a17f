#pragma once
// Finding and loading the D2XX library, one implementation per platform.

// The file the library is loaded from on this system ($TERMBRIDGE_D2XX_LIBRARY overrides it).
const char* D2xxLibraryFile();
// Null when the library cannot be loaded.
void* OpenD2xxLibrary();
// Null when the library has no such name.
void* FindD2xxSymbol(void* library, const char* name);
