#pragma once
// S3DX::AIEngineSlotOf: the slot of an engine-function identifier, the lookup
// a plug-in's RegisterCallback makes. The list in S3DXAIEngineIdentifiers.inc
// is laid down at compile time as an open-addressing hash table, so a lookup
// costs a hash and a probe or two instead of a scan of the whole list.
//
// Everything here has internal linkage: it adds nothing to a module's symbol
// surface (an exported class would export even its inline members), and only
// a unit that calls the lookup carries the table. Include it in the unit that
// implements RegisterCallback; S3DX.h does not. The table is constant, so the
// lookup is safe on any thread.

#include "S3DXAIEngineAPI.h"

namespace S3DX
{
    namespace
    {
        namespace AIEngineSlots
        {
            struct Row { unsigned int iIdentifier; unsigned int iSlot; };

            constexpr Row aRows [ ] =
            {
#define S3DX_ENGINE_FUNCTION( identifier, slot ) { identifier, slot },
#include "S3DXAIEngineIdentifiers.inc"
#undef S3DX_ENGINE_FUNCTION
            };
            static_assert ( sizeof ( aRows ) / sizeof ( aRows[0] ) == AIEngineAPI::kCallbackCount, "one identifier per slot" );

            constexpr unsigned int kHashBits = 12;
            constexpr unsigned int kHashMask = ( 1u << kHashBits ) - 1;

            constexpr unsigned int HashOf ( unsigned int iIdentifier )
            {
                return ( iIdentifier * 0x9e3779b1u ) >> ( 32 - kHashBits );
            }

            struct Table
            {
                struct Entry { unsigned int iIdentifier; unsigned short iSlotPlusOne; };  // 0: empty
                Entry        aEntries [ kHashMask + 1 ];
                unsigned int iDuplicateIdentifiers;
                unsigned int iSlotsNotOwnedOnce;
            };

            constexpr Table Build ( )
            {
                Table t { };
                unsigned int aOwners [ AIEngineAPI::kCallbackCount ] { };
                for ( const Row &r : aRows )
                {
                    unsigned int h = HashOf ( r.iIdentifier );
                    while ( t.aEntries[h].iSlotPlusOne )
                    {
                        if ( t.aEntries[h].iIdentifier == r.iIdentifier ) ++t.iDuplicateIdentifiers;
                        h = ( h + 1 ) & kHashMask;
                    }
                    t.aEntries[h].iIdentifier  = r.iIdentifier;
                    t.aEntries[h].iSlotPlusOne = static_cast<unsigned short>( r.iSlot + 1 );
                    if ( r.iSlot < AIEngineAPI::kCallbackCount ) ++aOwners[r.iSlot];
                }
                for ( unsigned int n : aOwners ) if ( n != 1 ) ++t.iSlotsNotOwnedOnce;
                return t;
            }

            constexpr Table oTable = Build ( );
            static_assert ( oTable.iDuplicateIdentifiers == 0, "identifiers are pairwise distinct" );
            static_assert ( oTable.iSlotsNotOwnedOnce == 0,    "every slot belongs to exactly one identifier" );
        }

        // The slot that iIdentifier owns, or AIEngineAPI::kCallbackCount for
        // an identifier that is not in the list.
        inline unsigned int AIEngineSlotOf ( unsigned int iIdentifier )
        {
            using namespace AIEngineSlots;
            for ( unsigned int h = HashOf ( iIdentifier ); oTable.aEntries[h].iSlotPlusOne; h = ( h + 1 ) & kHashMask )
            {
                if ( oTable.aEntries[h].iIdentifier == iIdentifier ) return oTable.aEntries[h].iSlotPlusOne - 1u;
            }
            return AIEngineAPI::kCallbackCount;
        }
    }
}
