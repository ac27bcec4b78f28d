#pragma once
// The natives of ovo.lang's Integer, Long, String and Math: number texts, string
// joining, comparison, slicing and bytes, the mathematical functions (sin and cos
// the fast approximations) and the generator of rand.
#include "ovo/NativeBindingTable.h"

namespace TW {

class RanGenerator;

void bindLangNatives(NativeBindingTable& table);

// What Math.atan2, atan2Degs and rand answer.
double langMathAtan2(double y, double x);
double langMathAtan2Degs(double y, double x);
double langMathRand(RanGenerator& generator);

} // namespace TW
