#pragma once
// The special inputs of the math functions' tests (the differential test and
// the transcript): zeros, infinities, a NaN, the edges of the formats and of
// the functions' domains, arguments near multiples of pi/2. Needs HUGE_VAL
// and NAN of <math.h>.

namespace math_cases
{
    // Special values: zeros, infinities, a NaN, the edges of the formats,
    // and of the functions' domains.
    const double kSpecials [ ] = {
        0.0, -0.0, HUGE_VAL, -HUGE_VAL, NAN, 1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 3.0, -3.0, 1.5, 2.5, -2.5,
        0x1p-1074, -0x1p-1074, 0x0.fffffffffffffp-1022, 0x1p-1022, 0x1.fffffffffffffp1023, -0x1.fffffffffffffp1023,
        0x1p-149, 0x1p-126, 0x1.fffffep127, 1e22, -1e22, 0x1p1023, 1.5707963267948966, 3.141592653589793,
        0.7853981633974483, 4.71238898038469, 6.283185307179586, 0x1.921fb6p0, 0x1.921fb6p1,
        709.782712893384, 709.79, -745.1332191019411, -745.14, 88.72283, 88.73, -103.97, -104.0, 1024.0, -1074.0, -1075.0,
        22.0, 0x1p-27, 0x1p-28, 1e-300, 1e300, 0.9999999999999999, 1.0000000000000002, 10.0, 1000.0, 0.1,
    };
}
