#pragma once
// bool for C, for the cross builds, which have no platform headers; C++ has
// it built in.

#ifndef __cplusplus
#  define bool  _Bool
#  define true  1
#  define false 0
#endif
#define __bool_true_false_are_defined 1
