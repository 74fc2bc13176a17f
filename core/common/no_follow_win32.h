#pragma once
// The Windows side of O_NOFOLLOW: a data file opened with FILE_FLAG_OPEN_REPARSE_POINT is the
// link itself when it is one, and is refused then, so that nobody can point the host's writes
// at a file of their choice.

#include <windows.h>

inline constexpr DWORD kNoFollowFlags = FILE_FLAG_OPEN_REPARSE_POINT;

// The handle, or INVALID_HANDLE_VALUE (closed, last error ERROR_CANT_ACCESS_FILE) when it is a link.
HANDLE RefuseReparsePoint(HANDLE file);
