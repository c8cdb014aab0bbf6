// The one door to the platform: the Windows API on Windows, our own
// stand-ins elsewhere (native tests, fuzzers, benchmarks).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include "native/windows_standin.h"
#endif
