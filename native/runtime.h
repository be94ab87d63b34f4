// The run time on the model, as the host sees it: it runs the program on a machine and
// binds that machine for the program's hardware services (native/hw.cpp). What the
// program calls is declared in seam/runtime.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "seam/runtime.h"

namespace pc {
class Machine;
}

namespace rt {

struct Config {
    std::string directory = ".";     // the program's current directory
    std::uint32_t heapBytes = 400 * 1024;
    std::string commandTail;         // the words after the program name
    int failAllocation = 0;          // tests: the n-th heap allocation fails (0: none)
};

// Runs `entry` on `machine` and returns its exit code as the program set it (386 stays
// 386; the host reduces it to what the OS keeps). The exit procedures run at its end,
// normal or not. pc::MachineOff passes through without them: the power went off.
int Run(pc::Machine& machine, const Config& config, const std::function<void()>& entry);

// The machine the program is running on; null outside Run.
pc::Machine& CurrentMachine();
extern pc::Machine* currentMachine;

std::uint32_t HeapAllocations();  // successful heap allocations so far

// Tests: while set, the program's video-memory services are made one access at a time,
// as their declarations state them, and each store is told here as it is made: a log of
// every write, outside the machine's own account of them (pc/stamps.h).
struct StoreWatch {
    virtual ~StoreWatch() = default;
    // `bytes` bytes stored at `offset` of the A000h window (or of B800h with `text`) by
    // one access that ends at `time`, a memory access's cost after it begins.
    virtual void Stored(bool text, std::uint16_t offset, unsigned bytes, std::uint64_t time, const char* file,
                        std::uint32_t line) = 0;
    // The BIOS set `mode`, clearing memory unless its bit 7 is set, in a call made from
    // `begun` to `ended`.
    virtual void ModeSet(std::uint8_t mode, std::uint64_t begun, std::uint64_t ended, const char* file,
                         std::uint32_t line) = 0;
};
extern StoreWatch* storeWatch;

// Opens `name` in `directory` as the program's files are opened, so the host checks
// the file the program will read: a plain name, no symbolic link, nothing but a
// regular file. The descriptor, or -1 with `*error`: ELOOP for a link, ENODEV for
// something other than a regular file, ENOENT for a name that is not plain, else
// open's reason.
int OpenInDirectory(const std::string& directory, const std::string& name, int* error);

}  // namespace rt
