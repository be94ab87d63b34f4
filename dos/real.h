// The run time's real arithmetic, in software for a 386 without a coprocessor: IEEE
// double values held as their 64 bits, each operation rounded to nearest (ties to
// even) like the hardware's, and sine, cosine and square root built on them. Plain
// integer code, so that it runs the same inside QUENZ.EXE and in the native tests.
#pragma once

#include <cstdint>

namespace real {

using Bits = std::uint64_t;

// With `on`, Add, Sub, Mul, Div and Sqrt use the coprocessor (an x87 at double precision,
// rounding to nearest): the same bits for normal numbers, where no result is subnormal.
// Only where one is present; off gives the coprocessor its power-on state back.
void UseCoprocessor(bool on);

Bits FromInt(std::int32_t value);
Bits FromUnsigned(std::uint32_t value);
Bits Add(Bits a, Bits b);
Bits Sub(Bits a, Bits b);
Bits Mul(Bits a, Bits b);
Bits Div(Bits a, Bits b);
Bits Neg(Bits a);
// -1, 0, 1; 2 when either is not a number.
int Compare(Bits a, Bits b);
Bits Sqrt(Bits a);
Bits Sin(Bits a);
Bits Cos(Bits a);
// To the nearest integer, halves away from zero, saturated at the 32-bit range.
std::int32_t Round(Bits a);
// Toward zero, saturated at the 32-bit range.
std::int32_t Truncate(Bits a);

}  // namespace real
