// What the seam leaves to the model: the vector table's types are the machine's own
// (its processor header is all of the machine the program sees), a call's site is its
// source location, a command word is a string, a file a descriptor with the name it was
// bound to.
#pragma once

#include <string>

#include "../../pc/cpu.h"

namespace hw {

using pc::HandlerFn;
using pc::InterruptFrame;
using pc::Probe;
using pc::Vector;

// Where a call was made, as the compiler's built-ins give it at the caller (the same
// in GCC and Clang, also where the library has no std::source_location).
struct Site {
    const char* file = "";
    unsigned line = 0;
    static constexpr Site current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
    {
        return {file, line};
    }
};

}  // namespace hw

namespace rt {

using Word = std::string;  // a word of the command tail

struct File {
    int fd = -1;
    std::string name;
};

}  // namespace rt
