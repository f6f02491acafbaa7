// The differential test of the emulated Mac's math functions: Math.h of the
// stand-in libSystem, compiled here natively, against glibc's libm, over
// fixed-seed inputs of every kind a function can go wrong on (random bits,
// NaNs, infinities, zeros, subnormals, the edges of its domain, huge
// arguments of sin, cos and tan, integers and halves for the rounding
// functions). Every function must agree within its bound (MathCases.h) on
// every input; the largest difference seen is printed per function. Where
// glibc's own result lies further from the exact value (glibc's long double
// function of the same family) than the bound allows, the stand-in is held
// to that value instead: within kNearlyRounded of it, and nearer than
// glibc's; such inputs are counted and printed.
//
//   standin-math-differential [--expect-difference FUNCTION] [--count N]
//
// With --expect-difference (a build with a planted fault) only FUNCTION
// runs, and it must exceed its bound. Exit status 0 when the outcome is the
// expected one, 1 otherwise.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MathCases.h"

using namespace math_cases;

namespace
{
    // How far from the exact value a result may lie where glibc's errs:
    // correctly rounded but for the long double reference's own error.
    const double kNearlyRounded = 0.5 + 1.0 / 64;

    struct Outcome
    {
        long long iInputs = 0, iWorst = 0, iGlibcErrs = 0, iFailures = 0;
        double x = 0, y = 0, mine = 0, theirs = 0;
        double fx = 0, fy = 0, fMine = 0, fTheirs = 0;
    };

    Outcome Run ( const Function &f, long long iCount )
    {
        Outcome o;
        Inputs inputs ( f );
        double x, y;
        while ( o.iInputs < iCount && inputs.Next ( &x, &y ) )
        {
            ++o.iInputs;
            double mine, theirs;
            long double exact;
            f.pEvaluate ( x, y, &mine, &theirs, &exact );
            const long long d = UlpDistance ( mine, theirs, f.bFloat );
            if ( d > o.iWorst ) { o.iWorst = d; o.x = x; o.y = y; o.mine = mine; o.theirs = theirs; }
            if ( d <= f.iBound ) continue;
            const double eMine = Error ( mine, exact, f.bFloat ), eTheirs = Error ( theirs, exact, f.bFloat );
            if ( f.iBound > 0 && eMine <= kNearlyRounded && eMine < eTheirs ) { ++o.iGlibcErrs; continue; }
            if ( o.iFailures++ == 0 ) { o.fx = x; o.fy = y; o.fMine = mine; o.fTheirs = theirs; }
        }
        return o;
    }

    void Show ( const Function &f, const Outcome &o )
    {
        std::printf ( "%-10s %7lld inputs, largest difference %s ulp (bound %d)", f.pName, o.iInputs,
                      o.iWorst == kApart ? "NaN against a number:" : std::to_string ( o.iWorst ).c_str ( ), f.iBound );
        if ( o.iGlibcErrs ) std::printf ( ", %lld where glibc errs", o.iGlibcErrs );
        if ( o.iFailures )
            std::printf ( "; %lld beyond it, the first %s(%s%s%s): %s, glibc %s", o.iFailures, f.pName, Hex ( o.fx ).c_str ( ),
                          f.bBinary ? ", " : "", f.bBinary ? Hex ( o.fy ).c_str ( ) : "", Hex ( o.fMine ).c_str ( ), Hex ( o.fTheirs ).c_str ( ) );
        std::printf ( "\n" );
    }
}

int main ( int argc, char **argv )
{
    const char *pExpected = nullptr;
    long long iCount = kInputsPerFunction;
    for ( int i = 1; i < argc; ++i )
    {
        if ( !std::strcmp ( argv[i], "--expect-difference" ) && i + 1 < argc ) pExpected = argv[++i];
        else if ( !std::strcmp ( argv[i], "--count" ) && i + 1 < argc ) iCount = std::atoll ( argv[++i] );
        else { std::fprintf ( stderr, "usage: %s [--expect-difference FUNCTION] [--count N]\n", argv[0] ); return 2; }
    }
    int iFailed = 0, iRun = 0;
    for ( const Function &f : kFunctions )
    {
        if ( pExpected && std::strcmp ( pExpected, f.pName ) ) continue;
        ++iRun;
        const Outcome o = Run ( f, iCount );
        Show ( f, o );
        const bool bOver = o.iFailures > 0;
        if ( bOver != ( pExpected != nullptr ) ) ++iFailed;
    }
    if ( iRun == 0 ) { std::printf ( "FAILED: no function %s\n", pExpected ); return 1; }
    if ( pExpected )
        std::printf ( iFailed ? "FAILED: the planted fault in %s went unseen\n" : "the planted fault in %s was caught\n", pExpected );
    else
        std::printf ( iFailed ? "FAILED: %d functions differ from glibc beyond their bound\n" : "every function within its bound%.0d\n", iFailed );
    return iFailed ? 1 : 0;
}
