// KESTREL_API marks what the Kestrel stereo library exports: the functions
// and classes of the kestrel namespace declared in these headers. The
// library is built with every other symbol hidden (-fvisibility=hidden), so
// that its shared object exports the API and nothing of its insides.
#pragma once

#if defined(_WIN32)
#if defined(KESTREL_STATIC)
#define KESTREL_API
#elif defined(KESTREL_BUILDING_LIBRARY)
#define KESTREL_API __declspec(dllexport)
#else
#define KESTREL_API __declspec(dllimport)
#endif
#else
#define KESTREL_API __attribute__((visibility("default")))
#endif
