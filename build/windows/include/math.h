#pragma once
// <math.h> of the Windows build: the functions the universal run time's
// api-ms-win-crt-math-l1-1-0 exports to a 32-bit process
// (build/windows/lib/api-ms-win-crt-math-l1-1-0.def), and the constants and
// classifications of build/runtime/MathMacros.h. The 32-bit run time
// exports the double forms and only the C99 float forms (cbrtf, exp2f,
// log2f, roundf, truncf, fminf, fmaxf, copysignf); the older float forms
// are inline functions here that call the double form and round its result,
// as MSVC's own headers make them for x86. hypot is _hypot there.

#include "../../runtime/MathMacros.h"

#ifdef __cplusplus
extern "C" {
#endif

double __cdecl sin ( double x );
double __cdecl cos ( double x );
double __cdecl tan ( double x );
double __cdecl asin ( double x );
double __cdecl acos ( double x );
double __cdecl atan ( double x );
double __cdecl atan2 ( double y, double x );
double __cdecl sinh ( double x );
double __cdecl cosh ( double x );
double __cdecl tanh ( double x );
double __cdecl exp ( double x );
double __cdecl exp2 ( double x );
double __cdecl log ( double x );
double __cdecl log2 ( double x );
double __cdecl log10 ( double x );
double __cdecl pow ( double x, double y );
double __cdecl sqrt ( double x );
double __cdecl cbrt ( double x );
double __cdecl _hypot ( double x, double y );
double __cdecl floor ( double x );
double __cdecl ceil ( double x );
double __cdecl round ( double x );
double __cdecl trunc ( double x );
double __cdecl fmod ( double x, double y );
double __cdecl fabs ( double x );
double __cdecl copysign ( double x, double y );
double __cdecl fmin ( double x, double y );
double __cdecl fmax ( double x, double y );

float __cdecl exp2f ( float x );
float __cdecl log2f ( float x );
float __cdecl cbrtf ( float x );
float __cdecl roundf ( float x );
float __cdecl truncf ( float x );
float __cdecl copysignf ( float x, float y );
float __cdecl fminf ( float x, float y );
float __cdecl fmaxf ( float x, float y );

static inline double __cdecl hypot ( double x, double y ) { return _hypot ( x, y ); }
static inline float __cdecl sinf ( float x ) { return ( float ) sin ( x ); }
static inline float __cdecl cosf ( float x ) { return ( float ) cos ( x ); }
static inline float __cdecl tanf ( float x ) { return ( float ) tan ( x ); }
static inline float __cdecl asinf ( float x ) { return ( float ) asin ( x ); }
static inline float __cdecl acosf ( float x ) { return ( float ) acos ( x ); }
static inline float __cdecl atanf ( float x ) { return ( float ) atan ( x ); }
static inline float __cdecl atan2f ( float y, float x ) { return ( float ) atan2 ( y, x ); }
static inline float __cdecl sinhf ( float x ) { return ( float ) sinh ( x ); }
static inline float __cdecl coshf ( float x ) { return ( float ) cosh ( x ); }
static inline float __cdecl tanhf ( float x ) { return ( float ) tanh ( x ); }
static inline float __cdecl expf ( float x ) { return ( float ) exp ( x ); }
static inline float __cdecl logf ( float x ) { return ( float ) log ( x ); }
static inline float __cdecl log10f ( float x ) { return ( float ) log10 ( x ); }
static inline float __cdecl powf ( float x, float y ) { return ( float ) pow ( x, y ); }
static inline float __cdecl sqrtf ( float x ) { return ( float ) sqrt ( x ); }
static inline float __cdecl hypotf ( float x, float y ) { return ( float ) _hypot ( x, y ); }
static inline float __cdecl floorf ( float x ) { return ( float ) floor ( x ); }
static inline float __cdecl ceilf ( float x ) { return ( float ) ceil ( x ); }
static inline float __cdecl fmodf ( float x, float y ) { return ( float ) fmod ( x, y ); }
static inline float __cdecl fabsf ( float x ) { return ( float ) fabs ( x ); }

#ifdef __cplusplus
}
#endif
