#pragma once
// The planted difference of a fixture copy of Lerpwork.dll, and of a macOS
// value-type driver (whose value type is compiled into it): compiled ahead
// of every unit of the copy, it makes the value type format number texts
// with "%f" instead of "%g". windows.value-type.planted-number-text and
// macos.value-type.planted-number-text require the comparison of the
// value-type transcripts to fail on it, at the first number text.

#include <stdio.h>

static inline int PlantedNumberText ( char *pBuffer, size_t nBuffer, const char *, double d )
{
    return snprintf ( pBuffer, nBuffer, "%f", d );
}

#define snprintf( pBuffer, nBuffer, pFormat, d ) PlantedNumberText ( pBuffer, nBuffer, pFormat, d )
