// Comparison and printing of points for the math tests' expectations.
#pragma once

#include <ostream>

#include "rotate3d/rotate3d.h"

inline bool operator==(const Vec3L& a, const Vec3L& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

inline std::ostream& operator<<(std::ostream& out, const Vec3L& v)
{
    return out << '(' << v.x << ", " << v.y << ", " << v.z << ')';
}
