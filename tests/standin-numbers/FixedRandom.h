#pragma once
// splitmix64: a fixed sequence from a seed, so that a differential test makes
// the same cases on every run and machine.

#include <cstdint>

struct FixedRandom
{
    uint64_t s;
    explicit FixedRandom ( uint64_t iSeed ) : s ( iSeed ) { }
    uint64_t Next ( )
    {
        uint64_t z = ( s += 0x9e3779b97f4a7c15ull );
        z = ( z ^ ( z >> 30 ) ) * 0xbf58476d1ce4e5b9ull;
        z = ( z ^ ( z >> 27 ) ) * 0x94d049bb133111ebull;
        return z ^ ( z >> 31 );
    }
    uint64_t Below ( uint64_t n ) { return Next ( ) % n; }
};
