// Software double arithmetic: unpack to sign, exponent and integer significand, work on
// 64- or 128-bit integers with a sticky bit for whatever was shifted out, and round
// once when packing. With a coprocessor the four operations and the square root are its
// instructions instead, each in a function of its own in one section (the executable's
// check finds coprocessor instructions there only).
#include "dos/real.h"

namespace real {

namespace {

bool coprocessor = false;

#define COPROCESSOR_CODE [[gnu::noinline, gnu::section(".text.x87")]]

// Double precision, rounding to nearest, every exception masked.
constexpr std::uint16_t DoubleControlWord = 0x027F;

COPROCESSOR_CODE void SetControlWord(bool doublePrecision)
{
    const std::uint16_t word = DoubleControlWord;
    if (doublePrecision) asm volatile("fninit\n\tfldcw %0" : : "m"(word));
    else asm volatile("fninit");
}
COPROCESSOR_CODE Bits CoAdd(Bits a, Bits b)
{
    Bits r;
    asm volatile("fldl %1\n\tfaddl %2\n\tfstpl %0" : "=m"(r) : "m"(a), "m"(b));
    return r;
}
COPROCESSOR_CODE Bits CoSub(Bits a, Bits b)
{
    Bits r;
    asm volatile("fldl %1\n\tfsubl %2\n\tfstpl %0" : "=m"(r) : "m"(a), "m"(b));
    return r;
}
COPROCESSOR_CODE Bits CoMul(Bits a, Bits b)
{
    Bits r;
    asm volatile("fldl %1\n\tfmull %2\n\tfstpl %0" : "=m"(r) : "m"(a), "m"(b));
    return r;
}
COPROCESSOR_CODE Bits CoDiv(Bits a, Bits b)
{
    Bits r;
    asm volatile("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(r) : "m"(a), "m"(b));
    return r;
}
COPROCESSOR_CODE Bits CoSqrt(Bits a)
{
    Bits r;
    asm volatile("fldl %1\n\tfsqrt\n\tfstpl %0" : "=m"(r) : "m"(a));
    return r;
}

constexpr int ExponentBias = 1023;
constexpr int FractionBits = 52;
constexpr Bits FractionMask = (Bits{1} << FractionBits) - 1;
constexpr Bits ImplicitBit = Bits{1} << FractionBits;
constexpr Bits SignBit = Bits{1} << 63;
constexpr int MaxExponentField = 2047;
constexpr Bits QuietNan = 0x7FF8000000000000ull;
constexpr Bits Infinity = 0x7FF0000000000000ull;

// value = significand * 2^exponent, significand below 2^53.
struct Unpacked {
    bool negative;
    int exponent;
    Bits significand;
};

bool IsNan(Bits a) { return ((a >> FractionBits) & MaxExponentField) == MaxExponentField && (a & FractionMask) != 0; }
bool IsInf(Bits a) { return (a & ~SignBit) == Infinity; }
bool IsZero(Bits a) { return (a & ~SignBit) == 0; }

Unpacked Unpack(Bits a)
{
    const int field = static_cast<int>((a >> FractionBits) & MaxExponentField);
    Unpacked u{(a & SignBit) != 0, 0, a & FractionMask};
    if (field == 0) {
        u.exponent = 1 - ExponentBias - FractionBits;  // subnormal
    } else {
        u.significand |= ImplicitBit;
        u.exponent = field - ExponentBias - FractionBits;
    }
    return u;
}

// BSR on a 386: a bit at a time would cost up to 63 steps of 64-bit shifts.
int LeadingZeros(Bits x)
{
    return x == 0 ? 64 : __builtin_clzll(x);
}

// A subnormal's significand moved up to 53 bits.
void Normalise(Unpacked& u)
{
    const int shift = LeadingZeros(u.significand) - (63 - FractionBits);
    if (shift <= 0) return;
    u.significand <<= shift;
    u.exponent -= shift;
}

// Shifts right, keeping whether anything nonzero fell out in bit 0.
Bits ShiftRightJam(Bits x, int count)
{
    if (count <= 0) return x;
    if (count >= 64) return x != 0 ? 1 : 0;
    const Bits lost = x & ((Bits{1} << count) - 1);
    return (x >> count) | (lost != 0 ? 1 : 0);
}

// Rounds significand * 2^exponent (the significand's bits below its top 53 with a
// sticky bit 0 for anything lost before) to nearest, ties to even, and packs it.
Bits RoundPack(bool negative, int exponent, Bits significand)
{
    const Bits sign = negative ? SignBit : 0;
    if (significand == 0) return sign;
    const int shift = LeadingZeros(significand);
    significand <<= shift;
    exponent -= shift;
    // Now significand is in [2^63, 2^64): the kept 53 bits are 63..11.
    int field = exponent + 63 + ExponentBias;
    if (field <= 0) {
        significand = ShiftRightJam(significand, 1 - field);
        field = 0;
    }
    Bits kept = significand >> 11;
    const Bits rest = significand & 0x7FF;
    if (rest > 0x400 || (rest == 0x400 && (kept & 1))) ++kept;
    if (field == 0) {
        // Subnormal; a carry into the implicit bit makes it the smallest normal.
        return sign | kept;
    }
    if (kept == (Bits{1} << 53)) {
        kept >>= 1;
        ++field;
    }
    if (field >= MaxExponentField) return sign | Infinity;
    return sign | (static_cast<Bits>(field) << FractionBits) | (kept & FractionMask);
}

struct U128 {
    Bits high;
    Bits low;
};

U128 Multiply64(Bits a, Bits b)
{
    const Bits a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const Bits b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const Bits p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const Bits middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return U128{p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
}

Bits AddMagnitudes(Unpacked a, Unpacked b, bool subtract)
{
    // Ten spare bits below each significand keep the guard and sticky bits.
    if (a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand)) {
        const Unpacked t = a;
        a = b;
        b = t;
    }
    Bits x = a.significand << 10;
    Bits y = ShiftRightJam(b.significand << 10, a.exponent - b.exponent);
    const Bits sum = subtract ? x - y : x + y;
    if (sum == 0) return 0;  // exact cancellation gives +0 when rounding to nearest
    return RoundPack(a.negative, a.exponent - 10, sum);
}

Bits Special(Bits a, Bits b, bool subtract)
{
    if (IsNan(a) || IsNan(b)) return QuietNan;
    const bool bNegative = ((b & SignBit) != 0) != subtract;
    if (IsInf(a) && IsInf(b)) return ((a & SignBit) != 0) == bNegative ? a : QuietNan;
    if (IsInf(a)) return a;
    return bNegative ? (Infinity | SignBit) : Infinity;
}

Bits AddOrSub(Bits a, Bits b, bool subtract)
{
    if (IsNan(a) || IsNan(b) || IsInf(a) || IsInf(b)) return Special(a, b, subtract);
    const Unpacked ua = Unpack(a);
    Unpacked ub = Unpack(b);
    if (subtract) ub.negative = !ub.negative;
    if (IsZero(a) && IsZero(b)) return (ua.negative && ub.negative) ? SignBit : 0;
    if (IsZero(a)) return RoundPack(ub.negative, ub.exponent, ub.significand);
    if (IsZero(b)) return a;
    return AddMagnitudes(ua, ub, ua.negative != ub.negative);
}

// The constants of the sine and cosine series, and pi/2 in two parts.
constexpr Bits HalfPiHigh = 0x3FF921FB54400000ull;  // 1.5707963267341256
constexpr Bits HalfPiLow = 0x3DD0B4611A626331ull;   // 6.077100506506192e-11
constexpr Bits TwoOverPi = 0x3FE45F306DC9C883ull;
constexpr int SeriesTerms = 11;

// The series' coefficients 1/(2k+s)!, s = 1 for sine, 0 for cosine: worked out once,
// by the same operations each time, so that every call sees the same bits.
struct Coefficients {
    Bits value[SeriesTerms];
    bool ready = false;
};
Coefficients coefficients[2];

const Bits* SeriesCoefficients(bool cosine)
{
    Coefficients& c = coefficients[cosine ? 1 : 0];
    if (c.ready) return c.value;
    Bits factorial = FromInt(1);
    int n = cosine ? 0 : 1;
    for (int k = 0; k < SeriesTerms; ++k) {
        c.value[k] = Div(FromInt(1), factorial);
        factorial = Mul(factorial, FromInt((n + 1) * (n + 2)));
        n += 2;
    }
    c.ready = true;
    return c.value;
}

// sin(r) or cos(r) for |r| <= pi/4 by their series, summed from the smallest term:
// term k is (-1)^k r^(2k+s) / (2k+s)!.
Bits Series(Bits r, bool cosine)
{
    const Bits r2 = Mul(r, r);
    const Bits* coefficient = SeriesCoefficients(cosine);
    Bits sum = coefficient[SeriesTerms - 1];
    for (int k = SeriesTerms - 2; k >= 0; --k) sum = Sub(coefficient[k], Mul(sum, r2));
    return cosine ? sum : Mul(sum, r);
}

Bits SinCos(Bits a, bool cosine)
{
    if (IsNan(a) || IsInf(a)) return QuietNan;
    const std::int32_t quadrant = Round(Mul(a, TwoOverPi));
    const Bits k = FromInt(quadrant);
    const Bits r = Sub(Sub(a, Mul(k, HalfPiHigh)), Mul(k, HalfPiLow));
    const int q = static_cast<int>((quadrant + (cosine ? 1 : 0)) & 3);
    Bits v = (q % 2 == 0) ? Series(r, false) : Series(r, true);
    if (q >= 2) v = Neg(v);
    return v;
}

}  // namespace

Bits FromInt(std::int32_t value)
{
    const bool negative = value < 0;
    const Bits magnitude = negative ? Bits{0} - static_cast<Bits>(static_cast<std::int64_t>(value)) : static_cast<Bits>(value);
    return RoundPack(negative, 0, magnitude);
}

Bits FromUnsigned(std::uint32_t value)
{
    return RoundPack(false, 0, value);
}

void UseCoprocessor(bool on)
{
    if (on || coprocessor) SetControlWord(on);
    coprocessor = on;
}

Bits Add(Bits a, Bits b) { return coprocessor ? CoAdd(a, b) : AddOrSub(a, b, false); }
Bits Sub(Bits a, Bits b) { return coprocessor ? CoSub(a, b) : AddOrSub(a, b, true); }
Bits Neg(Bits a) { return a ^ SignBit; }

Bits Mul(Bits a, Bits b)
{
    if (coprocessor) return CoMul(a, b);
    const bool negative = ((a ^ b) & SignBit) != 0;
    if (IsNan(a) || IsNan(b)) return QuietNan;
    if (IsInf(a) || IsInf(b)) {
        if (IsZero(a) || IsZero(b)) return QuietNan;
        return (negative ? SignBit : 0) | Infinity;
    }
    if (IsZero(a) || IsZero(b)) return negative ? SignBit : 0;
    Unpacked ua = Unpack(a), ub = Unpack(b);
    Normalise(ua);
    Normalise(ub);
    const U128 p = Multiply64(ua.significand, ub.significand);
    // Below 2^106: the top 64 bits from bit 42 up, the rest as sticky.
    const Bits top = (p.high << 22) | (p.low >> 42);
    const Bits sticky = (p.low & ((Bits{1} << 42) - 1)) != 0 ? 1 : 0;
    return RoundPack(negative, ua.exponent + ub.exponent + 42, top | sticky);
}

Bits Div(Bits a, Bits b)
{
    if (coprocessor) return CoDiv(a, b);
    const bool negative = ((a ^ b) & SignBit) != 0;
    if (IsNan(a) || IsNan(b)) return QuietNan;
    if (IsInf(a)) return IsInf(b) ? QuietNan : ((negative ? SignBit : 0) | Infinity);
    if (IsInf(b)) return negative ? SignBit : 0;
    if (IsZero(b)) return IsZero(a) ? QuietNan : ((negative ? SignBit : 0) | Infinity);
    if (IsZero(a)) return negative ? SignBit : 0;
    Unpacked ua = Unpack(a), ub = Unpack(b);
    // Both of 53 bits, so the quotient lies in (1/2, 2).
    Normalise(ua);
    Normalise(ub);
    Bits remainder = ua.significand;
    Bits quotient = 0;
    for (int i = 0; i < 64; ++i) {
        quotient <<= 1;
        if (remainder >= ub.significand) {
            remainder -= ub.significand;
            quotient |= 1;
        }
        remainder <<= 1;
    }
    // quotient = floor(a / b * 2^63).
    return RoundPack(negative, ua.exponent - ub.exponent - 63, quotient | (remainder != 0 ? 1 : 0));
}

int Compare(Bits a, Bits b)
{
    if (IsNan(a) || IsNan(b)) return 2;
    if (IsZero(a) && IsZero(b)) return 0;
    const bool na = (a & SignBit) != 0, nb = (b & SignBit) != 0;
    if (na != nb) return na ? -1 : 1;
    if (a == b) return 0;
    const bool magnitudeLess = (a & ~SignBit) < (b & ~SignBit);
    return (magnitudeLess != na) ? -1 : 1;
}

Bits Sqrt(Bits a)
{
    if (coprocessor) return CoSqrt(a);
    if (IsNan(a)) return QuietNan;
    if (IsZero(a)) return a;
    if (a & SignBit) return QuietNan;
    if (IsInf(a)) return a;
    Unpacked u = Unpack(a);
    Normalise(u);
    if (u.exponent & 1) {
        u.significand <<= 1;
        --u.exponent;
    }
    // The integer root of significand * 2^56, two bits of it at a time from the top: 55
    // bits, two below the kept 53, and whether a remainder is left for the sticky bit.
    // Root and remainder stay below 2^58, so 64-bit integers hold them.
    Bits root = 0, rest = 0;
    for (int i = 54; i >= 0; --i) {
        const int at = 2 * i - 56;
        rest = (rest << 2) | (at >= 0 ? (u.significand >> at) & 3 : 0);
        const Bits trial = (root << 2) | 1;
        root <<= 1;
        if (rest >= trial) {
            rest -= trial;
            root |= 1;
        }
    }
    return RoundPack(false, (u.exponent - 56) / 2, root | (rest != 0 ? 1 : 0));
}

Bits Sin(Bits a) { return SinCos(a, false); }
Bits Cos(Bits a) { return SinCos(a, true); }

std::int32_t Round(Bits a)
{
    if (IsNan(a)) return 0;
    const Unpacked u = Unpack(a);
    Bits magnitude = 0;
    if (u.exponent >= 0) {
        magnitude = u.significand != 0 ? Bits{1} << 32 : 0;  // 2^52 and more
    } else if (-u.exponent <= 63) {
        const int s = -u.exponent;
        magnitude = (u.significand + (Bits{1} << (s - 1))) >> s;
    }
    if (u.negative) return magnitude > 0x80000000u ? INT32_MIN : static_cast<std::int32_t>(0 - magnitude);
    return magnitude > 0x7FFFFFFFu ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

std::int32_t Truncate(Bits a)
{
    if (IsNan(a)) return 0;
    const Unpacked u = Unpack(a);
    Bits magnitude = 0;
    if (u.exponent >= 0) magnitude = u.significand != 0 ? Bits{1} << 32 : 0;
    else if (-u.exponent <= 63) magnitude = u.significand >> -u.exponent;
    if (u.negative) return magnitude > 0x80000000u ? INT32_MIN : static_cast<std::int32_t>(0 - magnitude);
    return magnitude > 0x7FFFFFFFu ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

}  // namespace real
