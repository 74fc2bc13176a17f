#pragma once
// Lets the compiler check printf-style arguments where it can. MinGW's plain "printf" means
// the Microsoft runtime's, which knows no %zu or %lld; the formatting used here is GNU's.
#if defined(__MINGW32__)
#define TB_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__) || defined(__clang__)
#define TB_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TB_PRINTF_FORMAT(fmt, args)
#endif
