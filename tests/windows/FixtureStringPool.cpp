// The value type's temporary string pool for the broken fixture plug-ins. The
// Windows build exports the value type as a whole class, inline members
// included, and those refer to the pool, which the fixtures' own source (made
// for the other builds, where only used members are emitted) leaves out.

#include "S3DX.h"

S3DX_AIVARIABLE_DEFINE_STRING_POOL ( 4096 )
