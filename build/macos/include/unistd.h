#pragma once
// The one call of <unistd.h> the macOS cross build's host probe makes;
// libSystem provides it at run time.

extern "C"
{
    int getpagesize ( );
}
