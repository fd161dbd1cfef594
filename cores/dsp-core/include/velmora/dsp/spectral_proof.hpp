#pragma once

#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/enclosure.hpp"

namespace velmora::dsp {

namespace interval {

struct MidpointRadius {
    double mid = 0.0;
    double rad = 0.0;
};

// mid within [lo, hi] and rad >= 0 with [lo, hi] inside [mid − rad, mid + rad]. An inverted
// enclosure or a NaN bound stops the program.
MidpointRadius midpoint_radius(Enclosure e);

}  // namespace interval

// Upward-rounded arithmetic on non-negative doubles, for error bounds.
namespace error_bound {

inline constexpr double eta = 0x1p-1074;

// 0 when x or y is 0; otherwise the product stepped up (+inf stays, an underflow becomes η).
double mul_up(double x, double y);
// y when x is 0, x when y is 0; otherwise the sum stepped up like `mul_up`.
double add_up(double x, double y);
// How far a computed path coordinate can be from the true one for an endpoint radius r.
double argument_slack(double r);
// The bound E on the error of each fast moment: Bp and Bd the cell bounds, su and sv the
// argument slacks of the polynomial and basis coordinates, sl the endpoint uncertainty of the
// basis interval and len its computed length.
double moment_error(double bp, double bd, double su, double sv, double sl, double len);

}  // namespace error_bound

}  // namespace velmora::dsp
