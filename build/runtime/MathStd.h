/*
 * Overload resolution does the routing. A using-declaration brings each C double function into
 * std, a float overload forwards to the f-suffixed function, and a template catches the other
 * argument types and casts them to double. For an argument of exactly float or double, the
 * non-template and the template match equally well, and C++ then prefers the non-template, so the
 * templates serve only integers, long double and mixed pairs. The classifications can be named by
 * using-declarations only because MathMacros.h makes them functions in C++; a macro could not be
 * named that way.
 */
#pragma once
// The std:: names of <cmath> for the cross builds, on the functions of
// <math.h>: each function for double (the C function) and for float (its
// float form), and for integers and mixed arguments as double, as the C++
// standard gives them. Included by build/windows/include/cmath and
// build/macos/include/cmath.

#include <math.h>

namespace std
{
    using ::isnan;
    using ::isinf;
    using ::isfinite;
    using ::signbit;
    using ::sin;
    // std::sin(0.5f) picks this exact match over the double form, which would need a promotion,
    // and over the template, so the result stays float through ::sinf.
    inline float sin ( float x ) { return ::sinf ( x ); }
    using ::cos;
    inline float cos ( float x ) { return ::cosf ( x ); }
    using ::tan;
    inline float tan ( float x ) { return ::tanf ( x ); }
    using ::asin;
    inline float asin ( float x ) { return ::asinf ( x ); }
    using ::acos;
    inline float acos ( float x ) { return ::acosf ( x ); }
    using ::atan;
    inline float atan ( float x ) { return ::atanf ( x ); }
    using ::sinh;
    inline float sinh ( float x ) { return ::sinhf ( x ); }
    using ::cosh;
    inline float cosh ( float x ) { return ::coshf ( x ); }
    using ::tanh;
    inline float tanh ( float x ) { return ::tanhf ( x ); }
    using ::exp;
    inline float exp ( float x ) { return ::expf ( x ); }
    using ::exp2;
    inline float exp2 ( float x ) { return ::exp2f ( x ); }
    using ::log;
    inline float log ( float x ) { return ::logf ( x ); }
    using ::log2;
    inline float log2 ( float x ) { return ::log2f ( x ); }
    using ::log10;
    inline float log10 ( float x ) { return ::log10f ( x ); }
    using ::sqrt;
    inline float sqrt ( float x ) { return ::sqrtf ( x ); }
    using ::cbrt;
    inline float cbrt ( float x ) { return ::cbrtf ( x ); }
    using ::floor;
    inline float floor ( float x ) { return ::floorf ( x ); }
    using ::ceil;
    inline float ceil ( float x ) { return ::ceilf ( x ); }
    using ::round;
    inline float round ( float x ) { return ::roundf ( x ); }
    using ::trunc;
    inline float trunc ( float x ) { return ::truncf ( x ); }
    using ::fabs;
    inline float fabs ( float x ) { return ::fabsf ( x ); }
    using ::atan2;
    // Whatever the parameter names, the first argument goes first to ::atan2f(y, x), so it is the
    // y coordinate, as in the C function.
    inline float atan2 ( float x, float y ) { return ::atan2f ( x, y ); }
    using ::pow;
    inline float pow ( float x, float y ) { return ::powf ( x, y ); }
    using ::hypot;
    inline float hypot ( float x, float y ) { return ::hypotf ( x, y ); }
    using ::fmod;
    inline float fmod ( float x, float y ) { return ::fmodf ( x, y ); }
    using ::copysign;
    inline float copysign ( float x, float y ) { return ::copysignf ( x, y ); }
    using ::fmin;
    inline float fmin ( float x, float y ) { return ::fminf ( x, y ); }
    using ::fmax;
    inline float fmax ( float x, float y ) { return ::fmaxf ( x, y ); }
    // abs on a floating value is fabs; only the float and double forms are declared here.
    inline float abs ( float x ) { return ::fabsf ( x ); }
    inline double abs ( double x ) { return ::fabs ( x ); }

    // Integers, and two arguments of different types, compute in double.
    template<typename T> inline auto sin ( T x ) -> decltype ( ::sin ( x + 0.0 ) ) { return ::sin ( static_cast<double>( x ) ); }
    // Each template's return type is decltype of the C double function applied to x + 0.0. For an
    // integer that sum is double, so the result is double. For a type that cannot be added to a
    // double, the declaration fails to form, and the template quietly drops out of the candidates
    // instead of failing inside its body.
    template<typename T> inline auto cos ( T x ) -> decltype ( ::cos ( x + 0.0 ) ) { return ::cos ( static_cast<double>( x ) ); }
    template<typename T> inline auto tan ( T x ) -> decltype ( ::tan ( x + 0.0 ) ) { return ::tan ( static_cast<double>( x ) ); }
    template<typename T> inline auto asin ( T x ) -> decltype ( ::asin ( x + 0.0 ) ) { return ::asin ( static_cast<double>( x ) ); }
    template<typename T> inline auto acos ( T x ) -> decltype ( ::acos ( x + 0.0 ) ) { return ::acos ( static_cast<double>( x ) ); }
    template<typename T> inline auto atan ( T x ) -> decltype ( ::atan ( x + 0.0 ) ) { return ::atan ( static_cast<double>( x ) ); }
    template<typename T> inline auto sinh ( T x ) -> decltype ( ::sinh ( x + 0.0 ) ) { return ::sinh ( static_cast<double>( x ) ); }
    template<typename T> inline auto cosh ( T x ) -> decltype ( ::cosh ( x + 0.0 ) ) { return ::cosh ( static_cast<double>( x ) ); }
    template<typename T> inline auto tanh ( T x ) -> decltype ( ::tanh ( x + 0.0 ) ) { return ::tanh ( static_cast<double>( x ) ); }
    template<typename T> inline auto exp ( T x ) -> decltype ( ::exp ( x + 0.0 ) ) { return ::exp ( static_cast<double>( x ) ); }
    template<typename T> inline auto exp2 ( T x ) -> decltype ( ::exp2 ( x + 0.0 ) ) { return ::exp2 ( static_cast<double>( x ) ); }
    template<typename T> inline auto log ( T x ) -> decltype ( ::log ( x + 0.0 ) ) { return ::log ( static_cast<double>( x ) ); }
    template<typename T> inline auto log2 ( T x ) -> decltype ( ::log2 ( x + 0.0 ) ) { return ::log2 ( static_cast<double>( x ) ); }
    template<typename T> inline auto log10 ( T x ) -> decltype ( ::log10 ( x + 0.0 ) ) { return ::log10 ( static_cast<double>( x ) ); }
    // std::sqrt(2) deduces T as int; 2 + 0.0 is double, so the call becomes ::sqrt(2.0), about
    // 1.41421356, returned as double.
    template<typename T> inline auto sqrt ( T x ) -> decltype ( ::sqrt ( x + 0.0 ) ) { return ::sqrt ( static_cast<double>( x ) ); }
    template<typename T> inline auto cbrt ( T x ) -> decltype ( ::cbrt ( x + 0.0 ) ) { return ::cbrt ( static_cast<double>( x ) ); }
    template<typename T> inline auto floor ( T x ) -> decltype ( ::floor ( x + 0.0 ) ) { return ::floor ( static_cast<double>( x ) ); }
    template<typename T> inline auto ceil ( T x ) -> decltype ( ::ceil ( x + 0.0 ) ) { return ::ceil ( static_cast<double>( x ) ); }
    template<typename T> inline auto round ( T x ) -> decltype ( ::round ( x + 0.0 ) ) { return ::round ( static_cast<double>( x ) ); }
    template<typename T> inline auto trunc ( T x ) -> decltype ( ::trunc ( x + 0.0 ) ) { return ::trunc ( static_cast<double>( x ) ); }
    template<typename T> inline auto fabs ( T x ) -> decltype ( ::fabs ( x + 0.0 ) ) { return ::fabs ( static_cast<double>( x ) ); }
    // Two-argument templates deduce each type apart, so any pair other than exactly (float, float)
    // or (double, double) lands here and computes in double.
    template<typename A, typename B> inline auto atan2 ( A x, B y ) -> decltype ( ::atan2 ( x + 0.0, y + 0.0 ) )
    { return ::atan2 ( static_cast<double>( x ), static_cast<double>( y ) ); }
    // std::pow(2.0f, 3) takes this template: it matches float and int exactly, while the float
    // overload would have to convert 3 to float. It computes ::pow(2.0, 3.0) and returns 8.0 as
    // double. std::pow(2.0f, 3.0f) instead stays float through ::powf.
    template<typename A, typename B> inline auto pow ( A x, B y ) -> decltype ( ::pow ( x + 0.0, y + 0.0 ) )
    { return ::pow ( static_cast<double>( x ), static_cast<double>( y ) ); }
    template<typename A, typename B> inline auto hypot ( A x, B y ) -> decltype ( ::hypot ( x + 0.0, y + 0.0 ) )
    { return ::hypot ( static_cast<double>( x ), static_cast<double>( y ) ); }
    template<typename A, typename B> inline auto fmod ( A x, B y ) -> decltype ( ::fmod ( x + 0.0, y + 0.0 ) )
    { return ::fmod ( static_cast<double>( x ), static_cast<double>( y ) ); }
    template<typename A, typename B> inline auto copysign ( A x, B y ) -> decltype ( ::copysign ( x + 0.0, y + 0.0 ) )
    { return ::copysign ( static_cast<double>( x ), static_cast<double>( y ) ); }
    template<typename A, typename B> inline auto fmin ( A x, B y ) -> decltype ( ::fmin ( x + 0.0, y + 0.0 ) )
    { return ::fmin ( static_cast<double>( x ), static_cast<double>( y ) ); }
    // std::fmax(1.0f, 2.0) deduces float and double, both exact, so it returns 2.0 as double
    // rather than going to ::fmaxf.
    template<typename A, typename B> inline auto fmax ( A x, B y ) -> decltype ( ::fmax ( x + 0.0, y + 0.0 ) )
    { return ::fmax ( static_cast<double>( x ), static_cast<double>( y ) ); }
}
