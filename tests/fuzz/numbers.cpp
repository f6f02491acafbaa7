// The emulated Mac's number conversions (the stand-in libSystem's Numbers.h,
// compiled natively) against glibc's, on arbitrary input: the first byte
// chooses. Even: the rest is a text for both strtod. Odd: the next eight
// bytes are a double's bits and the bytes after them a format (flags, width,
// precision, '*' for either, 'l', the conversion, the buffer size) for both
// snprintf. Any difference aborts, with both results (NumbersCompare.h says
// where the expected text is not glibc's own).

#include <string>

#include "FuzzSupport.h"
#include "../standin-numbers/NumbersCompare.h"

using namespace numbers_compare;

extern "C" int LLVMFuzzerTestOneInput ( const uint8_t *pData, size_t n )
{
    if ( !n ) return 0;
    if ( !( pData[0] & 1 ) )
    {
        const std::string text ( reinterpret_cast<const char *>( pData + 1 ), n - 1 );
        const std::string difference = CompareParse ( text.c_str ( ) );
        FUZZ_CHECK ( difference.empty ( ), "%s", difference.c_str ( ) );
        return 0;
    }
    uint8_t a [ 16 ] = { };
    std::memcpy ( a, pData + 1, n - 1 < sizeof a ? n - 1 : sizeof a );
    uint64_t bits;
    std::memcpy ( &bits, a, sizeof bits );
    FloatSpec s;
    for ( int i = 0; i < 5; ++i ) if ( a[8] & ( 1 << i ) ) s.flags += "-+ #0"[i];
    s.bStarWidth = a[8] & 0x20;
    s.bStarPrecision = a[8] & 0x40;
    s.bLong = a[8] & 0x80;
    s.iWidth = a[9] & 0x80 ? -1 : a[9] & 0x7f;
    if ( s.bStarWidth ) s.iWidth = static_cast<int8_t>( a[9] );
    // precisions to 1100 in big steps, the small ones one by one
    s.iPrecision = a[10] == 0xff ? -2 : a[10] == 0xfe ? -1 : a[10] < 0xc0 ? a[10] : ( a[10] - 0xc0 ) * 20;
    if ( s.bStarPrecision ) s.iPrecision = s.iPrecision == -2 ? -3 : s.iPrecision;
    s.cConversion = "efgEFG"[a[11] % 6];
    if ( a[12] ) s.iSize = a[12] - 1;
    const std::string difference = CompareFormat ( s, FromBits ( bits ) );
    FUZZ_CHECK ( difference.empty ( ), "%s", difference.c_str ( ) );
    return 0;
}
