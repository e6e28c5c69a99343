// How the library's public names are exported from the shared library.
#pragma once

#if defined(ROVIKDRIVE_STATIC)
#define ROVIKDRIVE_API
#elif defined(_WIN32)
#if defined(ROVIKDRIVE_BUILDING)
#define ROVIKDRIVE_API __declspec(dllexport)
#else
#define ROVIKDRIVE_API __declspec(dllimport)
#endif
#else
#define ROVIKDRIVE_API __attribute__((visibility("default")))
#endif
