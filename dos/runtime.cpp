// The run time on DOS: start and end, the exit chain, run-time errors, heap blocks from
// DOS memory, the command tail, untyped files through DOS handles, and the keyboard,
// cursor and console.
#include "seam/runtime.h"

#include "dos/datafile.h"
#include "dos/faults.h"
#include "dos/real.h"
#include "dos/services.h"

rt::ExitProc rt::exitProc = nullptr;

namespace rt {
namespace {

constexpr int HeapOverflow = 203;
constexpr int InvalidPointer = 204;
constexpr int BreakExitCode = 255;
constexpr std::uint8_t BreakVector = 0x23;
constexpr int MaxWords = 64;
constexpr std::uint32_t TailOffset = 0x80;  // in the PSP: length byte, then the tail
constexpr std::uint16_t Paragraph = 16;
constexpr std::uint32_t MaxChunk = 0x8000;  // one DOS read, well inside a segment
constexpr std::uint8_t StandardOutput = 1;
constexpr int DosAccessDenied = 5;

int exitCode = 0;
int errorCode = 0;
const char* errorPlace = "";
int pendingScan = -1;
char tail[128];
std::uint8_t wordStart[MaxWords];
std::uint8_t wordLength[MaxWords];
int wordCount = 0;
char dataDirectory[80];  // where plain file names are opened: "" for the current directory

void ScanTail()
{
    const volatile std::uint8_t* p = program_psp + TailOffset;
    int length = p[0];
    if (length > 127) length = 127;
    for (int i = 0; i < length; ++i) tail[i] = static_cast<char>(p[1 + i]);
    wordCount = 0;
    int i = 0;
    while (i < length && wordCount < MaxWords) {
        while (i < length && static_cast<unsigned char>(tail[i]) <= 32) ++i;
        if (i >= length) break;
        const int start = i;
        while (i < length && static_cast<unsigned char>(tail[i]) > 32) ++i;
        wordStart[wordCount] = static_cast<std::uint8_t>(start);
        wordLength[wordCount] = static_cast<std::uint8_t>(i - start);
        ++wordCount;
    }
}

void WriteOut(const char* text, std::uint32_t length)
{
    dos::RealRegisters r;
    r.eax = 0x4000;
    r.ebx = StandardOutput;
    r.ecx = length;
    const std::uint32_t at = dos::Linear(text);
    r.ds = static_cast<std::uint16_t>(at >> 4);
    r.edx = at & 0xF;
    dos::Dos(r);
}

// The coprocessor test of the BIOS's power-on check: with CR0's EM bit clear, FNINIT and
// FNSTSW (no-wait forms, which an empty socket does not hang) give a status of 0 and a
// control word of 037Fh only where one answers.
[[gnu::noinline, gnu::section(".text.x87")]] bool CoprocessorPresent()
{
    constexpr std::uint32_t EmulateBit = 0x04;
    std::uint32_t cr0 = 0;
    asm volatile("movl %%cr0, %0" : "=r"(cr0));
    if (cr0 & EmulateBit) return false;
    std::uint16_t status = 0x5A5A, control = 0;
    asm volatile("fninit\n\tfnstsw %0" : "+m"(status));
    if ((status & 0xFF) != 0) return false;
    asm volatile("fnstcw %0" : "=m"(control));
    return (control & 0x103F) == 0x003F;
}

[[noreturn]] void Finish()
{
    while (exitProc) {
        const ExitProc proc = exitProc;
        exitProc = nullptr;
        proc();
    }
    if (errorCode != 0) {
        char line[96];
        int n = 0;
        for (const char c : std::string_view("Runtime error ")) line[n++] = c;
        char digits[12];
        int d = 0;
        unsigned v = static_cast<unsigned>(errorCode);
        do {
            digits[d++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (d > 0) line[n++] = digits[--d];
        for (const char c : std::string_view(" at ")) line[n++] = c;
        for (const char* p = errorPlace; *p && n < 90; ++p) line[n++] = *p;
        line[n++] = '.';
        WriteLine(std::string_view(line, static_cast<std::size_t>(n)));
    }
    // Below the credits, where it is read: the presentation ran without its data.
    if (exitCode == 0 && dos::DataNote()) WriteLine(dos::DataNote());
    dos::RestoreFaultHandlers();
    dos::RealRegisters r;
    r.eax = 0x4C00u | (static_cast<unsigned>(exitCode) & 0xFFu);
    dos::Dos(r);
    for (;;) {
    }
}

// Ctrl+Break: the exit chain runs as for any other end, so no vector is left behind.
void BreakHandler(void*, hw::InterruptFrame&)
{
    Halt(BreakExitCode);
}

}  // namespace
}  // namespace rt

int rt::ParamCount()
{
    return wordCount;
}

rt::Word rt::ParamStr(int n)
{
    if (n < 1 || n > wordCount) return {};
    return std::string_view(tail + wordStart[n - 1], wordLength[n - 1]);
}

bool rt::KeyPressed()
{
    if (pendingScan >= 0) return true;
    std::uint16_t key = 0;
    return hw::BiosKeyWaiting(&key);
}

char rt::ReadKey()
{
    if (pendingScan >= 0) {
        const char scan = static_cast<char>(pendingScan);
        pendingScan = -1;
        return scan;
    }
    const std::uint16_t key = hw::BiosReadKey();
    const char ch = static_cast<char>(key & 0xFF);
    if (ch == 0) pendingScan = key >> 8;
    return ch;
}

void rt::GotoXY(int col, int row)
{
    if (col < 1 || col > 80 || row < 1 || row > 25) return;
    dos::RealRegisters r;
    r.eax = 0x0200;
    r.edx = static_cast<std::uint32_t>(((row - 1) << 8) | (col - 1));
    dos::Bios(0x10, r);
}

void rt::WriteLine(std::string_view text)
{
    WriteOut(text.data(), static_cast<std::uint32_t>(text.size()));
    WriteOut("\r\n", 2);
}

void* rt::GetMem(std::uint32_t size, const char* place)
{
    dos::RealRegisters r;
    r.eax = 0x4800;
    const std::uint32_t paragraphs = (size + Paragraph - 1) / Paragraph;
    r.ebx = paragraphs == 0 ? 1 : paragraphs;
    if (paragraphs > 0xFFFF || !dos::Dos(r)) RunError(HeapOverflow, place);
    auto* block = static_cast<std::uint8_t*>(dos::FromLinear((r.eax & 0xFFFF) << 4));
    // Zeroed, as the model's heap hands them out.
    __builtin_memset(block, 0, size);
    return block;
}

void rt::FreeMem(void* block, std::uint32_t)
{
    if (!block) return;
    const std::uint32_t at = dos::Linear(block);
    dos::RealRegisters r;
    r.eax = 0x4900;
    r.es = static_cast<std::uint16_t>(at >> 4);
    if ((at & 0xF) != 0 || !dos::Dos(r)) RunError(InvalidPointer, "FreeMem");
}

std::uint32_t rt::MemAvail()
{
    dos::RealRegisters r;
    r.eax = 0x4800;
    r.ebx = 0xFFFF;
    dos::Dos(r);
    return (r.ebx & 0xFFFF) * Paragraph;
}

void rt::Assign(File& file, std::string_view name)
{
    Close(file);
    std::size_t n = 0;
    bool plain = true;
    for (const char c : name) plain = plain && c != ':' && c != '\\' && c != '/';
    for (const char* d = dataDirectory; plain && *d && n < sizeof file.name - 1; ++d) file.name[n++] = *d;
    for (std::size_t i = 0; i < name.size() && n < sizeof file.name - 1; ++i) file.name[n++] = name[i];
    file.name[n] = 0;
}

int rt::Reset(File& file)
{
    Close(file);
    const std::uint32_t at = dos::Linear(file.name);
    // Read/write as the run time's default mode; read-only where that is refused.
    for (const std::uint32_t mode : {0x3D02u, 0x3D00u}) {
        dos::RealRegisters r;
        r.eax = mode;
        r.ds = static_cast<std::uint16_t>(at >> 4);
        r.edx = at & 0xF;
        if (dos::Dos(r)) {
            file.handle = static_cast<int>(r.eax & 0xFFFF);
            return 0;
        }
        if ((r.eax & 0xFFFF) != DosAccessDenied) return static_cast<int>(r.eax & 0xFFFF);
    }
    return DosAccessDenied;
}

void rt::Seek(File& file, std::int32_t position)
{
    if (file.handle < 0 || position < 0) return;
    dos::RealRegisters r;
    r.eax = 0x4200;
    r.ebx = static_cast<std::uint32_t>(file.handle);
    r.ecx = static_cast<std::uint32_t>(position) >> 16;
    r.edx = static_cast<std::uint32_t>(position) & 0xFFFF;
    dos::Dos(r);
}

std::uint32_t rt::BlockRead(File& file, void* buffer, std::uint32_t count)
{
    if (file.handle < 0) return 0;
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t chunk = count - done < MaxChunk ? count - done : MaxChunk;
        const std::uint32_t at = dos::Linear(static_cast<std::uint8_t*>(buffer) + done);
        dos::RealRegisters r;
        r.eax = 0x3F00;
        r.ebx = static_cast<std::uint32_t>(file.handle);
        r.ecx = chunk;
        r.ds = static_cast<std::uint16_t>(at >> 4);
        r.edx = at & 0xF;
        if (!dos::Dos(r)) break;
        const std::uint32_t got = r.eax & 0xFFFF;
        done += got;
        if (got < chunk) break;
    }
    return done;
}

void rt::Close(File& file)
{
    if (file.handle < 0) return;
    dos::RealRegisters r;
    r.eax = 0x3E00;
    r.ebx = static_cast<std::uint32_t>(file.handle);
    dos::Dos(r);
    file.handle = -1;
}

int rt::ExitCode()
{
    return exitCode;
}

void rt::Halt(int code)
{
    exitCode = code;
    Finish();
}

void rt::RunError(int code, const char* place)
{
    errorCode = code;
    errorPlace = place ? place : "?";
    exitCode = code;
    Finish();
}

namespace rt {

extern "C" void DosStart()
{
    hw::videoWindow = static_cast<volatile std::uint8_t*>(dos::FromLinear(0xA0000));
    hw::textWindow = static_cast<volatile std::uint8_t*>(dos::FromLinear(0xB8000));
    ScanTail();
    real::UseCoprocessor(CoprocessorPresent());
    dos::FindData(dataDirectory, sizeof dataDirectory);
    dos::InstallFaultHandlers();
    hw::DosSetIntVec(BreakVector, hw::Vector{BreakHandler, nullptr});
    ProgramEntry();
    Halt(0);
}

}  // namespace rt

