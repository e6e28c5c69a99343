// How ProxSense's public names are exported from its shared library.
#pragma once

#if defined(PROXSENSE_STATIC)
#define PROXSENSE_API
#elif defined(_WIN32)
#if defined(PROXSENSE_BUILDING)
#define PROXSENSE_API __declspec(dllexport)
#else
#define PROXSENSE_API __declspec(dllimport)
#endif
#else
#define PROXSENSE_API __attribute__((visibility("default")))
#endif
