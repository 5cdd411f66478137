// kestrel::version(): the version of the top-level VERSION file, which the
// build passes in as KESTREL_VERSION.
#include <kestrel/stereo.h>

namespace kestrel {

const char* version() { return KESTREL_VERSION; }

}  // namespace kestrel
