// What the seam leaves to DOS: a vector is a handler of the program (installed through
// an entry stub of the start-up code) or a far address found in the table; a command
// word is kept in the PSP; a file is a DOS handle.
#pragma once

#include <cstdint>
#include <string_view>

namespace hw {

// What the processor pushed on entry to a handler; a handler may change it.
struct InterruptFrame {
    std::uint16_t ip;
    std::uint16_t cs;
    std::uint16_t flags;
};

using HandlerFn = void (*)(void* context, InterruptFrame& frame);

struct Vector {
    HandlerFn fn = nullptr;
    void* context = nullptr;
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;
};

enum class Probe : std::uint8_t { Xadd, MovFromCr0, Smsw, ShlImmediate };

// A call's site: kept by the model only, nothing here.
struct Site {
    static constexpr Site current() { return {}; }
};

}  // namespace hw

namespace rt {

using Word = std::string_view;  // a word of the command tail, kept in the PSP

struct File {
    int handle = -1;
    char name[80] = {};
};

}  // namespace rt
