// The few C library routines the compiler and the modules call, with 32-bit addresses
// (flat real mode), and the compiler's soft-float entry points on the run time's real
// arithmetic (which uses a coprocessor only where the start-up found one).
#include <cstddef>
#include <cstdint>

#include "dos/real.h"

namespace {

// Lets code built without the standard library use ordinary double arithmetic and block
// operations. The compiler turns an expression such as a + b into a call here; the operands pass
// as raw 64-bit patterns through ToBits to namespace real, and FromBits carries the result back.
// The block routines depend on the 4 GB data limit, and memmove hands the cases where a forward
// copy works to memcpy.
real::Bits ToBits(double d)
{
    real::Bits b;
    __builtin_memcpy(&b, &d, sizeof b);
    return b;
}

double FromBits(real::Bits b)
{
    double d;
    __builtin_memcpy(&d, &b, sizeof d);
    return d;
}

}  // namespace

extern "C" {

// Four bytes a step where there are that many: the picture's blocks are 64 KB each.
void* memcpy(void* destination, const void* source, std::size_t count)
{
    // The string instructions advance d, so destination is kept for the return value.
    void* d = destination;
    // 10 bytes become two dwords and two single bytes; the second rep continues where the first
    // stopped.
    std::size_t words = count / 4, rest = count % 4;
    asm volatile("addr32 rep movsl\n\tmovl %3, %%ecx\n\taddr32 rep movsb"
                 : "+D"(d), "+S"(source), "+c"(words) : "r"(rest) : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t count)
{
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    // A forward copy works when the destination starts at or below the source, or past its end.
    if (d <= s || d >= s + count) return memcpy(destination, source, count);
    // Otherwise copy from the end: moving ABC up by one byte forwards would overwrite B before it
    // was read.
    while (count > 0) {
        --count;
        d[count] = s[count];
    }
    return destination;
}

void* memset(void* destination, int value, std::size_t count)
{
    void* d = destination;
    // Only the low byte counts: -1 gives 0xFFFFFFFF, and 0x20 gives 0x20202020.
    const std::uint32_t pattern = (value & 0xFFu) * 0x01010101u;
    std::size_t words = count / 4, rest = count % 4;
    asm volatile("addr32 rep stosl\n\tmovl %3, %%ecx\n\taddr32 rep stosb"
                 : "+D"(d), "+c"(words) : "a"(pattern), "r"(rest) : "memory");
    return destination;
}

int memcmp(const void* a, const void* b, std::size_t count)
{
    // Unsigned bytes, so 0x80 sorts above 0x7F.
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < count; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

int abs(int v)
{
    return v < 0 ? -v : v;
}

std::size_t strlen(const char* s)
{
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

double __adddf3(double a, double b) { return FromBits(real::Add(ToBits(a), ToBits(b))); }
double __subdf3(double a, double b) { return FromBits(real::Sub(ToBits(a), ToBits(b))); }
double __muldf3(double a, double b) { return FromBits(real::Mul(ToBits(a), ToBits(b))); }
double __divdf3(double a, double b) { return FromBits(real::Div(ToBits(a), ToBits(b))); }
// Flips the sign bit, so +0 becomes -0, which 0 - a would not give.
double __negdf2(double a) { return FromBits(real::Neg(ToBits(a))); }
double __floatsidf(int a) { return FromBits(real::FromInt(a)); }
// Separate from the signed conversion: 0xFFFFFFFF must become 4294967295, not -1.
double __floatunsidf(unsigned a) { return FromBits(real::FromUnsigned(a)); }
// Drops the fraction: -2.7 gives -2.
int __fixdfsi(double a) { return real::Truncate(ToBits(a)); }
// The comparisons return a value whose sign gives the order, as libgcc's do.
int __cmpdf2(double a, double b) { return real::Compare(ToBits(a), ToBits(b)); }
// Unordered operands compare as 2, which is nonzero and so reads as not equal.
int __eqdf2(double a, double b) { return real::Compare(ToBits(a), ToBits(b)) != 0; }
int __nedf2(double a, double b) { return real::Compare(ToBits(a), ToBits(b)) != 0; }
// The compiler tests for a result below 0, or at most 0 in __ledf2, so 1 makes both false for a
// NaN.
int __ltdf2(double a, double b) { const int c = real::Compare(ToBits(a), ToBits(b)); return c == 2 ? 1 : c; }
int __ledf2(double a, double b) { const int c = real::Compare(ToBits(a), ToBits(b)); return c == 2 ? 1 : c; }
// Here the tests are above 0 and at least 0, so a NaN needs -1 to make them false.
int __gtdf2(double a, double b) { const int c = real::Compare(ToBits(a), ToBits(b)); return c == 2 ? -1 : c; }
int __gedf2(double a, double b) { const int c = real::Compare(ToBits(a), ToBits(b)); return c == 2 ? -1 : c; }
int __unorddf2(double a, double b) { return real::Compare(ToBits(a), ToBits(b)) == 2; }

double sqrt(double a) { return FromBits(real::Sqrt(ToBits(a))); }
double sin(double a) { return FromBits(real::Sin(ToBits(a))); }
double cos(double a) { return FromBits(real::Cos(ToBits(a))); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
long lround(double a) { return real::Round(ToBits(a)); }

// Vtables of abstract classes refer to this symbol, so linking without the C++ library needs it.
void __cxa_pure_virtual() {}

}
