#pragma once
// The one look-up of a test library's control exports (the spy's, the scripted library's):
// the export by name, as the function pointer type the caller names. A missing export ends
// the test program, since nothing of the case could run without it.

#include <win/LibLoaderApi.h>

#include <QtGlobal>

#include <type_traits>

template <class T>
T LibraryExport(HMODULE AModule, const char* AName)
{
    static_assert(std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>,
                  "an export is looked up as a function pointer");
    const FARPROC proc = GetProcAddress(AModule, AName);
    if (!proc)
        qFatal("test library export %s missing", AName);
    return reinterpret_cast<T>(proc);
}
