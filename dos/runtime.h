// The run time's DOS side: the command tail from the PSP, the exit chain and exit code
// through DOS, heap blocks from DOS memory anywhere below 1 MB, untyped files through
// DOS handles, and the keyboard, cursor and console through the BIOS. What the program
// calls is declared once, in runtime/runtime.h; here is only what differs.
#pragma once

#include <cstdint>
#include <string_view>

namespace rt {

using Word = std::string_view;  // a word of the command tail, kept in the PSP

struct File {
    int handle = -1;
    char name[80] = {};
};

}  // namespace rt
