// What the seam leaves to the model: the vector table's types are the machine's own
// (its processor header is all of the machine the program sees), a call's site is its
// source location, a command word is a string, a file a descriptor with the name it was
// bound to.
#pragma once

#include <source_location>
#include <string>

#include "../../pc/cpu.h"

namespace hw {

using pc::HandlerFn;
using pc::InterruptFrame;
using pc::Probe;
using pc::Vector;
using Site = std::source_location;

}  // namespace hw

namespace rt {

using Word = std::string;  // a word of the command tail

struct File {
    int fd = -1;
    std::string name;
};

}  // namespace rt
