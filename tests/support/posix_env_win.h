// setenv(), unsetenv() and gmtime_r() for the Windows test programs, which share test code
// written with them. Included before every source of a Windows test (-include).
#pragma once

#ifdef _WIN32
// mingw-w64's <time.h> has gmtime_r() and localtime_r() when asked for them.
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L
#endif
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
#endif
