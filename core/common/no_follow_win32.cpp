/*
 * Checks an opened handle's attributes and closes it if it is a reparse point or cannot be
 * queried.
 */
#include "no_follow_win32.h"

HANDLE RefuseReparsePoint(HANDLE file) {
    if (file == INVALID_HANDLE_VALUE) return file;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return file;
    }
    CloseHandle(file);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
}
