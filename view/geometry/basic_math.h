#pragma once
// The two scalar helpers the rest of the view's arithmetic leans on.

namespace varkon::view {

// A when B >= A, else B: on a tie the first argument wins.
inline double BasicMin(double A, double B) { return B >= A ? A : B; }

// 1, 0 or -1 as a Double.
inline double BasicSign(double X) { return X > 0 ? 1.0 : (X < 0 ? -1.0 : 0.0); }

}  // namespace varkon::view
