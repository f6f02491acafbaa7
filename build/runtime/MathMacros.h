#pragma once
// The constants and classification macros of <math.h>, the same on every
// platform the cross builds target (both IEEE 754 binary32 and binary64):
// included by build/windows/include/math.h and build/macos/include/math.h.
// In C++ the classifications are overloaded functions (std:: has them
// through <cmath>), so that std::isnan names a function, not a macro.

#define HUGE_VAL  ( __builtin_huge_val ( ) )
#define HUGE_VALF ( __builtin_huge_valf ( ) )
#define INFINITY  ( __builtin_inff ( ) )
#define NAN       ( __builtin_nanf ( "" ) )

#define M_E        2.71828182845904523536
#define M_LOG2E    1.44269504088896340736
#define M_LOG10E   0.434294481903251827651
#define M_LN2      0.693147180559945309417
#define M_LN10     2.30258509299404568402
#define M_PI       3.14159265358979323846
#define M_PI_2     1.57079632679489661923
#define M_PI_4     0.785398163397448309616
#define M_1_PI     0.318309886183790671538
#define M_2_PI     0.636619772367581343076
#define M_2_SQRTPI 1.12837916709551257390
#define M_SQRT2    1.41421356237309504880
#define M_SQRT1_2  0.707106781186547524401

#ifdef __cplusplus
inline bool isnan    ( float x )  { return __builtin_isnan ( x ); }
inline bool isnan    ( double x ) { return __builtin_isnan ( x ); }
inline bool isinf    ( float x )  { return __builtin_isinf ( x ); }
inline bool isinf    ( double x ) { return __builtin_isinf ( x ); }
inline bool isfinite ( float x )  { return __builtin_isfinite ( x ); }
inline bool isfinite ( double x ) { return __builtin_isfinite ( x ); }
inline bool signbit  ( float x )  { return __builtin_signbit ( x ); }
inline bool signbit  ( double x ) { return __builtin_signbit ( x ); }
#else
#define isnan( x )    __builtin_isnan ( x )
#define isinf( x )    __builtin_isinf ( x )
#define isfinite( x ) __builtin_isfinite ( x )
#define signbit( x )  __builtin_signbit ( x )
#endif
