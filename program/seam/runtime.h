// The language run time the program expects: its command line, the exit-procedure
// chain and halt, run-time errors, heap blocks from a DOS-sized heap, untyped files
// confined to the program's directory, the keyboard test and key read, the text cursor
// and console line output. Declared once for both targets, as the hardware services
// are (seam/hw.h): the model defines it in native/runtime.cpp, where it also runs the
// program on a machine (native/runtime.h), DOS in dos/runtime.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "target.h"  // Word and File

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
