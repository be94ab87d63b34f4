// The run time on DOS: the command tail from the PSP, the exit chain and exit code
// through DOS, heap blocks from DOS memory, untyped files through DOS handles, and the
// keyboard, cursor and console through the BIOS. The same names and meanings as the
// model's run time.
#pragma once

#include <cstdint>
#include <string_view>

namespace rt {

// The program's entry point, defined by the program.
void ProgramEntry();

// Command line: words split at characters of code 32 or less.
int ParamCount();
std::string_view ParamStr(int n);  // 1-based; "" beyond ParamCount

// Keyboard, through the BIOS. ReadKey returns 0 for an extended key and the scan code
// on the next call.
bool KeyPressed();
char ReadKey();

void GotoXY(int col, int row);
void WriteLine(std::string_view text);

// Heap blocks from DOS memory, anywhere below 1 MB. An exhausted heap ends the program
// with run-time error 203 at `place`.
void* GetMem(std::uint32_t size, const char* place);
void FreeMem(void* block, std::uint32_t size);
std::uint32_t MemAvail();

struct File {
    int handle = -1;
    char name[80] = {};
};
void Assign(File& file, std::string_view name);
int Reset(File& file);                         // 0 = opened, else the DOS error code
void Seek(File& file, std::int32_t position);  // errors are ignored
std::uint32_t BlockRead(File& file, void* buffer, std::uint32_t count);
void Close(File& file);

using ExitProc = void (*)();
extern ExitProc exitProc;
int ExitCode();
[[noreturn]] void Halt(int code);
[[noreturn]] void RunError(int code, const char* place);

}  // namespace rt
