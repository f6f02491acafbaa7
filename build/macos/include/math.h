/*
 * Every declaration sits in an extern "C" block so that C++ callers link to libSystem's unmangled
 * symbols; the include of MathMacros.h stays outside that block, because in C++ its
 * classifications are overloaded pairs such as isnan(float) and isnan(double), and two overloads
 * cannot both take C linkage.
 */
#pragma once
// <math.h> of the macOS cross build: the functions libSystem provides at run
// time (tools/runtimes/macos.py lists them), each in its double and
// float form, and the constants and classifications of
// build/runtime/MathMacros.h.

#include "../../runtime/MathMacros.h"

#ifdef __cplusplus
extern "C" {
#endif

// The double forms; none has a body here, so each call is left for libSystem to satisfy.
double sin ( double x );
double cos ( double x );
double tan ( double x );
double asin ( double x );
double acos ( double x );
double atan ( double x );
double atan2 ( double y, double x );
double sinh ( double x );
double cosh ( double x );
double tanh ( double x );
double exp ( double x );
double exp2 ( double x );
double log ( double x );
double log2 ( double x );
double log10 ( double x );
double pow ( double x, double y );
double sqrt ( double x );
double cbrt ( double x );
double hypot ( double x, double y );
double floor ( double x );
double ceil ( double x );
double round ( double x );
double trunc ( double x );
double fmod ( double x, double y );
double fabs ( double x );
double copysign ( double x, double y );
double fmin ( double x, double y );
double fmax ( double x, double y );

// The float forms, each the double form's name with f appended; MathStd.h reaches them through its
// float overloads in std::.
float sinf ( float x );
float cosf ( float x );
float tanf ( float x );
float asinf ( float x );
float acosf ( float x );
float atanf ( float x );
// As with atan2, the y coordinate comes first.
float atan2f ( float y, float x );
float sinhf ( float x );
float coshf ( float x );
float tanhf ( float x );
float expf ( float x );
float exp2f ( float x );
float logf ( float x );
float log2f ( float x );
float log10f ( float x );
float powf ( float x, float y );
float sqrtf ( float x );
float cbrtf ( float x );
float hypotf ( float x, float y );
float floorf ( float x );
float ceilf ( float x );
float roundf ( float x );
float truncf ( float x );
float fmodf ( float x, float y );
float fabsf ( float x );
float copysignf ( float x, float y );
float fminf ( float x, float y );
float fmaxf ( float x, float y );

#ifdef __cplusplus
}
#endif
