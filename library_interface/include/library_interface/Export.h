#pragma once

// Marks what the shared library libzolv-access exports: the types of this interface and the
// factory that makes its instances. Everything else the library is built from stays hidden
// (-fvisibility=hidden); the linker's version script sdk/zolv-access.map names the same set.
#if defined(__GNUC__) || defined(__clang__)
#define ZAL_EXPORT __attribute__((visibility("default")))
#else
#define ZAL_EXPORT
#endif
