#pragma once
// Inputs of the value type's fuzz target read as operation sequences: the
// byte source, which reads bytes as libFuzzer's FuzzedDataProvider does, and
// the machine of four variable registers that turns them into operations on
// the value type, handing each to an executor. The fuzz target's executor
// checks every operation against plain models; the value-type driver's
// prints what each gives, so that the corpus replays the same operations in
// every build. Plain C++ over the SDK header and the C library, so that the
// Windows build of the driver, which has no C++ library, compiles it.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "S3DXAIVariable.h"

namespace Sequence
{
    using S3DX::AIVariable;

    constexpr unsigned int kPoolSize = S3DX::kStringPoolSize;

    // a % b without a run time's 64-bit division helper, which the 32-bit
    // Windows build does not have.
    inline uint64_t Remainder ( uint64_t a, uint64_t b )
    {
        if ( a < b ) return a;
        uint64_t d = b;
        while ( !( d >> 63 ) && ( d << 1 ) <= a ) d <<= 1;
        for ( ;; )
        {
            if ( a >= d ) a -= d;
            if ( d == b ) return a;
            d >>= 1;
        }
    }

    // The input's bytes, consumed as FuzzedDataProvider consumes them:
    // integers from the end, strings from the front, so that an input means
    // the same operations to the fuzz target and to the driver.
    class Bytes
    {
    public:
        Bytes ( const uint8_t *pData, size_t nData ) : pData ( pData ), nRemaining ( nData ) { }

        size_t Remaining ( ) const { return nRemaining; }

        template < class T > T IntegralInRange ( T tMin, T tMax )
        {
            if ( tMin > tMax ) abort ( );
            const uint64_t iRange  = static_cast<uint64_t>( tMax ) - static_cast<uint64_t>( tMin );
            uint64_t       iResult = 0;
            for ( size_t iOffset = 0; iOffset < sizeof ( T ) * 8 && ( iRange >> iOffset ) > 0 && nRemaining != 0; iOffset += 8 )
            {
                --nRemaining;
                iResult = ( iResult << 8 ) | pData[nRemaining];
            }
            if ( iRange != ~uint64_t ( 0 ) ) iResult = Remainder ( iResult, iRange + 1 );
            return static_cast<T>( static_cast<uint64_t>( tMin ) + iResult );
        }

        // Every value of T.
        template < class T > T Integral ( )
        {
            const bool bSigned = static_cast<T>( ~static_cast<T>( 0 ) ) < static_cast<T>( 0 );
            const T    tMax    = bSigned ? static_cast<T>( ( uint64_t ( 1 ) << ( sizeof ( T ) * 8 - 1 ) ) - 1 ) : static_cast<T>( ~uint64_t ( 0 ) );
            const T    tMin    = bSigned ? static_cast<T>( -tMax - 1 ) : static_cast<T>( 0 );
            return IntegralInRange<T>( tMin, tMax );
        }

        bool Bool ( ) { return 1 & Integral<uint8_t>( ); }

        template < class T, size_t n > T Pick ( const T ( &a ) [ n ] ) { return a[IntegralInRange<size_t>( 0, n - 1 )]; }

        // Up to nMax bytes from the front into pOut, stopped early by a lone
        // backslash ("\\" stands for one); returns how many.
        size_t RandomLengthString ( char *pOut, size_t nMax )
        {
            size_t n = 0;
            while ( n < nMax && nRemaining != 0 )
            {
                char c = static_cast<char>( *pData++ );
                --nRemaining;
                if ( c == '\\' && nRemaining != 0 )
                {
                    c = static_cast<char>( *pData++ );
                    --nRemaining;
                    if ( c != '\\' ) break;
                }
                pOut[n++] = c;
            }
            return n;
        }

    private:
        const uint8_t *pData;
        size_t         nRemaining;
    };

    // Texts a sequence makes: kept at stable addresses until the sequence ends.
    class Texts
    {
    public:
        Texts ( ) = default;
        Texts ( const Texts & ) = delete;
        Texts &operator = ( const Texts & ) = delete;
        ~Texts ( )
        {
            while ( pLast )
            {
                Node *p = pLast->pPrevious;
                free ( pLast );
                pLast = p;
            }
        }

        // Room for n bytes and a NUL, which it holds already.
        char *Add ( size_t n )
        {
            Node *p = static_cast<Node *>( malloc ( sizeof ( Node ) + n ) );
            if ( !p ) abort ( );
            p->pPrevious = pLast;
            p->aText[n]  = 0;
            pLast        = p;
            return p->aText;
        }

        char *Copy ( const char *pText, size_t n )
        {
            char *p = Add ( n );
            memcpy ( p, pText, n );
            return p;
        }

    private:
        struct Node
        {
            Node *pPrevious;
            char  aText [ 1 ];
        };
        Node *pLast = nullptr;
    };

    // The machine: four registers, the texts the sequence made, and the
    // pool texts the library made. Each step takes its operation and
    // operands from the input and hands the operation to the executor:
    //   void        Reads        ( const AIVariable &v )                  everything that reads v without the pool
    //   const char *NumberText   ( const AIVariable &v )                  v's text if v is a number (else null)
    //   AIVariable  Join         ( const AIVariable &a, const AIVariable &b, bool bConcat )   Concat ( a, b ) or a << b
    //   void        Compare      ( const AIVariable &a, const AIVariable &b )                 equality and ordering
    //   void        TextEquality ( const AIVariable &a, const char *s )   a == s, a != s
    //   void        Scalar       ( const AIVariable &a, T v )             every family with the scalar v but <<
    //   AIVariable  JoinScalar   ( const AIVariable &a, T v )             a << v
    //   void        Arithmetic   ( const AIVariable &a, const AIVariable &b )
    //   void        Compound     ( AIVariable &a, const AIVariable &b, int iOperator )   += -= *= /= (0 to 3)
    //   void        Request      ( unsigned int n, bool bFill )           one pool request
    //   const void *Payload      ( uint64_t iBits )                       the pointer a handle or unknown tag is given
    //   void        Settle       ( Machine &m )                           after an operation's results are kept
    //   void        AfterStep    ( )
    template < class Executor > class Machine
    {
    public:
        static constexpr unsigned int kPoolTexts = 16;

        AIVariable   aRegs [ 4 ];
        const char  *apPoolTexts [ kPoolTexts ];  // the latest texts the library made in the pool, oldest first
        unsigned int nPoolTexts = 0;
        Texts        oTexts;

        Machine ( Bytes &in, Executor &x, const char *pPool ) : in ( in ), x ( x ), pPool ( pPool ) { }

        void Run ( ) { while ( in.Remaining ( ) ) Step ( ); }

        bool InPool ( const char *p ) const
        {
            const uintptr_t a = reinterpret_cast<uintptr_t>( p ), b = reinterpret_cast<uintptr_t>( pPool );
            return a >= b && a - b < kPoolSize;
        }

    private:
        Bytes       &in;
        Executor    &x;
        const char  *pPool;
        size_t       nTextBytes = 0;

        AIVariable &Reg ( ) { return aRegs[in.IntegralInRange<int>( 0, 3 )]; }

        void Keep ( const char *p )
        {
            if ( !p || !InPool ( p ) ) return;
            if ( nPoolTexts == kPoolTexts )
            {
                memmove ( apPoolTexts, apPoolTexts + 1, sizeof ( apPoolTexts[0] ) * ( kPoolTexts - 1 ) );
                --nPoolTexts;
            }
            apPoolTexts[nPoolTexts++] = p;
        }

        const char *NewText ( )
        {
            static const char *const aStems [ ] =
            {
                "", " ", "12.5", "  12.5\t\n", "12.5abc", "0x10", "0x1p3", "0x", "1e39", "-1e39", "1e-50", "nan", "-nan",
                "nan(123)", "inf", "-Infinity", "+.5e+3", "-0", "1e", ".", "16777217", "4294967295", "5000000000", "\v\f\r1",
                "0.1", "1e+06", "1.23457e+06", "abc", "3.4028236e38",
            };
            // What may follow a number: the six blanks and their neighbours.
            static const char aTails [ ] = { ' ', '\t', '\n', '\v', '\f', '\r', '\x08', '\x0e', '\x1f', '!', 'x', '\x85', '\xa0' };
            char   aShort [ 64 ];
            size_t n = 0;
            char  *p;
            switch ( in.IntegralInRange<int>( 0, 3 ) )
            {
            case 0:
                n = in.RandomLengthString ( aShort, 48 );
                p = oTexts.Copy ( aShort, n );
                break;
            case 1:
            {
                const char *pStem = in.Pick ( aStems );
                const size_t nStem = strlen ( pStem );
                memcpy ( aShort, pStem, nStem );
                n = nStem + in.RandomLengthString ( aShort + nStem, 8 );
                p = oTexts.Copy ( aShort, n );
                break;
            }
            case 2:
            {
                const char *pStem = in.Pick ( aStems );
                n = strlen ( pStem );
                memcpy ( aShort, pStem, n );
                for ( int iTails = in.IntegralInRange<int>( 0, 4 ); iTails > 0; --iTails ) aShort[n++] = in.Pick ( aTails );
                p = oTexts.Copy ( aShort, n );
                break;
            }
            default:
            {
                // Long texts, up to beyond what the pool can join; a cap on
                // their total keeps one input's memory bounded.
                n = in.IntegralInRange<size_t>( 0, nTextBytes < ( 32u << 20 ) ? kPoolSize + 4096 : 64 );
                const char c = static_cast<char>( in.IntegralInRange<int>( 1, 255 ) );
                p = oTexts.Add ( n );
                memset ( p, c, n );
                break;
            }
            }
            nTextBytes += n;
            return p;
        }

        // A float's bits: a float returned from a call would pass the x87
        // stack in the 32-bit builds, which quiets a signaling NaN.
        uint32_t NewFloatBits ( )
        {
            static const unsigned int aEdges [ ] =
            {
                0x00000000u, 0x80000000u, 0x3f800000u, 0xbf800000u, 0x3f000000u, 0x4039999au, 0xc039999au, 0x43480000u,
                0x4f32d05eu, 0x4f9502f9u, 0x4b800000u, 0x49742400u, 0x4996b438u, 0x3dcccccdu, 0x4f000000u, 0xcf000000u,
                0x5f000000u, 0xdf000000u, 0x5f800000u, 0x7f800000u, 0xff800000u, 0x7fc00000u, 0x00800000u, 0x00000001u,
                0x7f7fffffu, 0xff7fffffu,
            };
            uint32_t iBits;
            switch ( in.IntegralInRange<int>( 0, 2 ) )
            {
            case 0: iBits = in.Pick ( aEdges ); break;
            case 1:
            {
                // Magnitudes from 2^-30 to 2^70, where the integer conversions
                // change rule, with an arbitrary sign and mantissa.
                const uint32_t iExponent = static_cast<uint32_t>( 127 + in.IntegralInRange<int>( -30, 70 ) );
                uint32_t       iMantissa = in.Integral<uint32_t>( ) & 0x7fffffu;
                iMantissa |= in.Bool ( ) ? 1u : 0u;
                iBits = ( in.Bool ( ) ? 0x80000000u : 0u ) | iExponent << 23 | iMantissa;
                break;
            }
            default: iBits = in.Integral<uint32_t>( ); break;
            }
            return iBits;
        }

        AIVariable NewVariable ( )
        {
            AIVariable v;
            switch ( in.IntegralInRange<int>( 0, 8 ) )
            {
            case 0: break;
            case 1:
            {
                const uint32_t iBits = NewFloatBits ( );
                float f;
                memcpy ( &f, &iBits, sizeof ( f ) );
                v = AIVariable ( f );
                break;
            }
            case 2: v = AIVariable ( NewText ( ) ); break;
            case 3: v = AIVariable ( static_cast<const char *>( nullptr ) ); break;
            case 4:
                // A boolean as a host may hand it over: the stored byte, the rest zero.
                v.iType = AIVariable::TypeBoolean;
                reinterpret_cast<unsigned char *>( &v )[sizeof ( void * )] = in.Bool ( ) ? in.Integral<uint8_t>( ) : in.Bool ( );
                break;
            case 5: v = AIVariable ( x.Payload ( in.Integral<uint64_t>( ) ) ); break;
            case 6:
            {
                // Any other tag byte, any payload.
                unsigned char t = in.Integral<uint8_t>( );
                if ( t >= 1 && t <= 3 ) t = static_cast<unsigned char>( t + 0x40 );
                v.iType        = t;
                v.pHandleValue = x.Payload ( in.Integral<uint64_t>( ) );
                break;
            }
            case 7:
                // A text the library made earlier, wherever the pool has moved since.
                if ( nPoolTexts ) v = AIVariable ( apPoolTexts[in.IntegralInRange<size_t>( 0, nPoolTexts - 1 )] );
                break;
            default: v = AIVariable ( NewText ( ) ); break;
            }
            return v;
        }

        // The text a variable shows: a number's "%g" text (as the value type
        // rounds it), a string's text, "" for the other tags.
        const char *TextOf ( const AIVariable &a )
        {
            if ( a.iType == AIVariable::TypeNumber )
            {
                char aText [ 64 ];
                const int n = snprintf ( aText, sizeof aText, "%g", S3DX::Detail::TiesToEven ( a.fNumberValue ) );
                return oTexts.Copy ( aText, static_cast<size_t>( n ) );
            }
            const char *p = a.iType == AIVariable::TypeString && a.pStringValue ? a.pStringValue : "";
            return oTexts.Copy ( p, strlen ( p ) );
        }

        template < class T > void Scalar ( const AIVariable &a, T v )
        {
            x.Scalar ( a, v );
            Keep ( x.JoinScalar ( a, v ).pStringValue );
        }

        void Scalars ( const AIVariable &a )
        {
            switch ( in.IntegralInRange<int>( 0, 6 ) )
            {
            case 0:  Scalar ( a, in.Integral<signed char>( ) ); break;
            case 1:  Scalar ( a, in.Integral<unsigned char>( ) ); break;
            case 2:  Scalar ( a, in.Integral<short>( ) ); break;
            case 3:  Scalar ( a, in.Integral<unsigned short>( ) ); break;
            case 4:  Scalar ( a, in.Integral<int>( ) ); break;
            case 5:  Scalar ( a, in.Integral<unsigned int>( ) ); break;
            default:
            {
                const uint32_t iBits = NewFloatBits ( );
                float f;
                memcpy ( &f, &iBits, sizeof ( f ) );
                Scalar ( a, f );
                break;
            }
            }
        }

        void Step ( )
        {
            switch ( in.IntegralInRange<int>( 0, 12 ) )
            {
            case 0: { AIVariable &r = Reg ( ); r = NewVariable ( ); x.Reads ( r ); break; }
            case 1: Keep ( x.NumberText ( Reg ( ) ) ); break;
            case 2:
            {
                const AIVariable a = Reg ( ), b = Reg ( );
                const AIVariable v = x.Join ( a, b, true );
                Reg ( ) = v;
                Keep ( v.pStringValue );
                break;
            }
            case 3: { const AIVariable a = Reg ( ), b = Reg ( ); Keep ( x.Join ( a, b, false ).pStringValue ); break; }
            case 4: { const AIVariable &a = Reg ( ), &b = Reg ( ); x.Compare ( a, b ); break; }
            case 5:
            {
                const AIVariable &a = Reg ( );
                const char *s;
                switch ( in.IntegralInRange<int>( 0, 3 ) )
                {
                case 0:  s = nullptr; break;
                case 1:  s = TextOf ( a ); break;
                default: s = NewText ( ); break;
                }
                x.TextEquality ( a, s );
                break;
            }
            case 6: Scalars ( Reg ( ) ); break;
            case 7: { const AIVariable &a = Reg ( ), &b = Reg ( ); x.Arithmetic ( a, b ); break; }
            case 8:
            {
                // Compound assignment on a register: whatever it held, a number.
                AIVariable &a = Reg ( );
                const AIVariable b = Reg ( );
                x.Compound ( a, b, in.IntegralInRange<int>( 0, 3 ) );
                break;
            }
            case 9:
            {
                unsigned int n;
                switch ( in.IntegralInRange<int>( 0, 4 ) )
                {
                case 0:  n = in.IntegralInRange<unsigned int>( 0, 64 ); break;
                case 1:  n = kPoolSize - 64 + in.IntegralInRange<unsigned int>( 0, 128 ); break;
                case 2:  n = in.Integral<unsigned int>( ); break;
                case 3:  n = in.IntegralInRange<unsigned int>( 0, kPoolSize ); break;
                default:
                {
                    const unsigned int iCursor = static_cast<unsigned int>( AIVariable::GetStringPoolBuffer ( 0 ) - pPool );
                    n = kPoolSize - iCursor + in.IntegralInRange<unsigned int>( 0, 4 ) - 2;
                    break;
                }
                }
                const bool bFill = in.Bool ( );
                x.Request ( n, bFill );
                break;
            }
            case 10:
            {
                // Many small requests: the pool wraps again and again.
                const unsigned int n = in.IntegralInRange<unsigned int>( 1, 8192 );
                const unsigned int m = in.IntegralInRange<unsigned int>( 1, 4096 );
                for ( unsigned int i = 0; i < m; ++i ) x.Request ( n, false );
                break;
            }
            case 11:
            {
                // Joins that feed on their own results, as a script builds a text.
                AIVariable &a = Reg ( );
                const unsigned int m = in.IntegralInRange<unsigned int>( 1, 64 );
                for ( unsigned int i = 0; i < m && in.Remaining ( ); ++i )
                {
                    const AIVariable b = NewVariable ( );
                    const AIVariable l = a;
                    a = in.Bool ( ) ? x.Join ( l, b, false ) : x.Join ( b, l, false );
                    Keep ( a.pStringValue );
                    x.Settle ( *this );
                }
                break;
            }
            default: x.Reads ( Reg ( ) ); break;
            }
            x.Settle ( *this );
            x.AfterStep ( );
        }
    };
}
