#pragma once
// The exact-width integer types, for the macOS cross build, which has no
// platform headers of its own. They come from the compiler's own macros,
// as in the Windows cross build, whose header this is.

#include "../../windows/include/stdint.h"
