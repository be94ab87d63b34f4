// The language run time the program expects: its command line, the exit-procedure
// chain and halt, run-time errors, heap blocks from a DOS-sized heap, untyped files
// confined to the program's directory, the keyboard test and key read, the text cursor
// and console line output. It runs the program on a machine and binds that machine for
// the program's hardware services.
#pragma once

#include <cstdint>
#include <string_view>

#if defined(QUENZ_DOS)
#include "dos/runtime.h"
#else

#include <functional>
#include <string>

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

using Word = std::string;  // a word of the command tail

std::uint32_t HeapAllocations();  // successful heap allocations so far

// An untyped file of the model: a descriptor and the name it was bound to.
struct File {
    int fd = -1;
    std::string name;
};

// Opens `name` in `directory` as the program's files are opened, so the host checks
// the file the program will read: a plain name, no symbolic link, nothing but a
// regular file. The descriptor, or -1 with `*error`: ELOOP for a link, ENODEV for
// something other than a regular file, ENOENT for a name that is not plain, else
// open's reason.
int OpenInDirectory(const std::string& directory, const std::string& name, int* error);

}  // namespace rt

#endif  // QUENZ_DOS

// What the program calls, on either target.
namespace rt {

// The program's entry point, defined by the program.
void ProgramEntry();

// Command line: words split at characters of code 32 or less.
int ParamCount();
Word ParamStr(int n);  // 1-based; "" beyond ParamCount

// Keyboard, through the BIOS. ReadKey returns 0 for an extended key and the scan code
// on the next call.
bool KeyPressed();
char ReadKey();

// Text screen: cursor at column `col`, row `row`, both from 1; a console line.
void GotoXY(int col, int row);
void WriteLine(std::string_view text);

// Heap blocks. An exhausted heap ends the program with run-time error 203 at `place`.
void* GetMem(std::uint32_t size, const char* place);
void FreeMem(void* block, std::uint32_t size);
std::uint32_t MemAvail();

// Untyped files, 1-byte records. On the model, names are plain file names inside the
// program's directory; anything that would reach outside it fails to open.
void Assign(File& file, std::string_view name);
int Reset(File& file);                         // 0 = opened, else an I/O error code
void Seek(File& file, std::int32_t position);  // errors are ignored
std::uint32_t BlockRead(File& file, void* buffer, std::uint32_t count);  // bytes read
void Close(File& file);

// Exit procedures: a chain through one variable, each procedure reinstating the one
// it replaced. They run at every end, normal or not, last registered first.
using ExitProc = void (*)();
extern ExitProc exitProc;
int ExitCode();
[[noreturn]] void Halt(int code);
[[noreturn]] void RunError(int code, const char* place);

}  // namespace rt
