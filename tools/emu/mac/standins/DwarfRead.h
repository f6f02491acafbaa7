#pragma once
// Readers of the DWARF data the unwinder (Gcc.cpp) and the personality
// routine (Cxx.cpp) walk: LEB128 numbers and the pointer encodings
// (DW_EH_PE_*) of call-frame information and of the language-specific data
// of C++ functions, local to each stand-in that includes them (none is
// exported). A reader advances *pp past what it read. An encoding
// neither user may meet ends the call with a fault naming it.

#include <stddef.h>

#include "Emulated.h"

namespace DwarfRead
{
    typedef unsigned char Byte;

    enum : Byte
    {
        kPointerAbsolute = 0x00, kULEB128 = 0x01, kUData2 = 0x02, kUData4 = 0x03, kUData8 = 0x04,
        kSLEB128 = 0x09, kSData2 = 0x0a, kSData4 = 0x0b, kSData8 = 0x0c,
        kPcRelative = 0x10, kTextRelative = 0x20, kDataRelative = 0x30, kFunctionRelative = 0x40, kAligned = 0x50,
        kIndirect = 0x80, kOmit = 0xff,
    };

    // The bits of a LEB128 number, how many, and its last byte.
    struct Leb { unsigned long iValue; unsigned int iShift; Byte iLast; };

    static inline Leb ReadLeb ( const Byte **pp )
    {
        Leb l = { 0, 0, 0 };
        do
        {
            l.iLast = *( *pp )++;
            if ( l.iShift < 8 * sizeof ( unsigned long ) ) l.iValue |= static_cast<unsigned long>( l.iLast & 0x7f ) << l.iShift;
            l.iShift += 7;
        }
        while ( l.iLast & 0x80 );
        return l;
    }

    static inline unsigned long ULEB128 ( const Byte **pp )
    {
        return ReadLeb ( pp ).iValue;
    }

    static inline long SLEB128 ( const Byte **pp )
    {
        Leb l = ReadLeb ( pp );
        if ( ( l.iLast & 0x40 ) && l.iShift < 8 * sizeof ( unsigned long ) ) l.iValue |= ~0ul << l.iShift;
        return static_cast<long>( l.iValue );
    }

    template <typename T> static inline T Fixed ( const Byte **pp )
    {
        T v;
        __builtin_memcpy ( &v, *pp, sizeof ( T ) );
        *pp += sizeof ( T );
        return v;
    }

    // A pointer in iEncoding; pcrel counts from the field's own address,
    // funcrel from iFunction. Text- and data-relative forms have no base in a
    // Mach-O image and are refused.
    static inline unsigned long Pointer ( const Byte **pp, Byte iEncoding, unsigned long iFunction = 0 )
    {
        if ( iEncoding == kOmit ) return 0;
        const Byte *pField = *pp;
        unsigned long iValue;
        switch ( iEncoding & 0x0f )
        {
            case kPointerAbsolute: iValue = Fixed<unsigned long> ( pp ); break;
            case kULEB128:         iValue = ULEB128 ( pp ); break;
            case kUData2:          iValue = Fixed<unsigned short> ( pp ); break;
            case kUData4:          iValue = Fixed<unsigned int> ( pp ); break;
            case kUData8:          iValue = static_cast<unsigned long>( Fixed<unsigned long long> ( pp ) ); break;
            case kSLEB128:         iValue = static_cast<unsigned long>( SLEB128 ( pp ) ); break;
            case kSData2:          iValue = static_cast<unsigned long>( static_cast<long>( Fixed<short> ( pp ) ) ); break;
            case kSData4:          iValue = static_cast<unsigned long>( static_cast<long>( Fixed<int> ( pp ) ) ); break;
            case kSData8:          iValue = static_cast<unsigned long>( Fixed<long long> ( pp ) ); break;
            default: emulated_trap_fault ( "unwinding: a pointer encoding the stand-in does not read" );
        }
        // A null entry (a catch-all's type) stays null in every form.
        if ( iValue == 0 ) return 0;
        switch ( iEncoding & 0x70 )
        {
            case kPointerAbsolute: break;
            case kPcRelative:      iValue += reinterpret_cast<unsigned long>( pField ); break;
            case kFunctionRelative: iValue += iFunction; break;
            default: emulated_trap_fault ( "unwinding: a text-, data-relative or aligned pointer, which the stand-in does not read" );
        }
        if ( iEncoding & kIndirect ) iValue = *reinterpret_cast<const unsigned long *>( iValue );
        return iValue;
    }

    // The size of a fixed-size encoding, for the type table of the
    // language-specific data.
    static inline size_t FixedSize ( Byte iEncoding )
    {
        switch ( iEncoding & 0x0f )
        {
            case kPointerAbsolute: return sizeof ( unsigned long );
            case kUData2: case kSData2: return 2;
            case kUData4: case kSData4: return 4;
            case kUData8: case kSData8: return 8;
            default: emulated_trap_fault ( "unwinding: a type table whose entries have no fixed size" );
        }
    }
}
