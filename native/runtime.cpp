// The run time on the model: program start and end, the exit chain, run-time errors, the heap, the
// command line, untyped files, and the keyboard and console through the BIOS.
#include "native/runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "pc/machine.h"

pc::Machine* rt::currentMachine = nullptr;
rt::ExitProc rt::exitProc = nullptr;

namespace rt {
namespace {

constexpr int kHeapOverflow = 203;
constexpr int kInvalidPointer = 204;
constexpr std::uint32_t kHeapGranule = 8;   // DOS heaps hand out 8-byte units
constexpr std::size_t kMaxFileName = 79;    // what a file assignment keeps of a name
constexpr int kFileNotFound = 2;
constexpr int kAccessDenied = 5;

// Unwinds the program to Run when it halts.
struct HaltSignal {};

// First-fit heap over one arena, blocks at 8-byte multiples, freed with their size.
class Heap {
public:
    void Init(std::uint32_t bytes)
    {
        const std::uint32_t size = (bytes / kHeapGranule) * kHeapGranule;
        if (!arena_ || size != size_) arena_ = std::make_unique<Paragraph[]>((size + sizeof(Paragraph) - 1) / sizeof(Paragraph));
        size_ = size;
        free_.clear();
        if (size_ > 0) free_[0] = size_;
    }
    void* Allocate(std::uint32_t bytes)
    {
        const std::uint32_t need = Round(bytes);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second < need) continue;
            const std::uint32_t at = it->first;
            const std::uint32_t left = it->second - need;
            free_.erase(it);
            if (left > 0) free_[at + need] = left;
            // Zeroed, so that a run never depends on what an earlier block left there.
            std::memset(Base() + at, 0, need);
            return Base() + at;
        }
        return nullptr;
    }
    bool Release(void* block, std::uint32_t bytes)
    {
        auto* p = static_cast<std::uint8_t*>(block);
        if (p < Base() || p >= Base() + size_) return false;
        const std::uint32_t at = static_cast<std::uint32_t>(p - Base());
        const std::uint32_t length = Round(bytes);
        if (at % kHeapGranule != 0 || length > size_ - at) return false;
        // The block must not overlap free space.
        auto next = free_.lower_bound(at);
        if (next != free_.end() && next->first < at + length) return false;
        if (next != free_.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second > at) return false;
        }
        auto [it, inserted] = free_.emplace(at, length);
        // Merge with the neighbours.
        auto after = std::next(it);
        if (after != free_.end() && it->first + it->second == after->first) {
            it->second += after->second;
            free_.erase(after);
        }
        if (it != free_.begin()) {
            auto before = std::prev(it);
            if (before->first + before->second == it->first) {
                before->second += it->second;
                free_.erase(it);
            }
        }
        return inserted;
    }
    std::uint32_t Available() const
    {
        std::uint32_t total = 0;
        for (const auto& [at, length] : free_) total += length;
        return total;
    }

private:
    // The arena in 16-byte paragraphs, so that it starts on a paragraph as a DOS heap does.
    struct alignas(16) Paragraph {
        std::uint8_t bytes[16];
    };
    static std::uint32_t Round(std::uint32_t bytes)
    {
        return std::max<std::uint32_t>(kHeapGranule, (bytes + kHeapGranule - 1) / kHeapGranule * kHeapGranule);
    }
    std::uint8_t* Base() { return reinterpret_cast<std::uint8_t*>(arena_.get()); }

    std::unique_ptr<Paragraph[]> arena_;
    std::uint32_t size_ = 0;
    std::map<std::uint32_t, std::uint32_t> free_;  // offset -> length
};

struct State {
    Config config;
    std::vector<std::string> params;
    int exitCode = 0;
    int errorCode = 0;
    std::string errorPlace;
    Heap heap;
    std::uint32_t allocations = 0;
    int pendingScan = -1;  // the scan code of an extended key, for the next ReadKey
};

State& S()
{
    static State state;
    return state;
}

std::vector<std::string> SplitWords(const std::string& tail)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : tail) {
        if (static_cast<unsigned char>(c) <= 32) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

void RunExitProcs()
{
    while (exitProc) {
        const ExitProc proc = exitProc;
        exitProc = nullptr;
        try {
            proc();
        } catch (const HaltSignal&) {
            // An exit procedure that halts changes the exit code and the chain goes on.
        }
    }
}

bool PlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace
}  // namespace rt

pc::Machine& rt::CurrentMachine()
{
    return *currentMachine;
}

int rt::Run(pc::Machine& machine, const Config& config, const std::function<void()>& entry)
{
    State& s = S();
    s.config = config;
    s.params = SplitWords(config.commandTail);
    s.exitCode = 0;
    s.errorCode = 0;
    s.errorPlace.clear();
    s.heap.Init(config.heapBytes);
    s.allocations = 0;
    s.pendingScan = -1;
    exitProc = nullptr;
    // Bound while the program runs, however it ends (a switch-off passes through).
    struct Binding {
        explicit Binding(pc::Machine& m) { currentMachine = &m; }
        ~Binding() { currentMachine = nullptr; }
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;
    } binding(machine);
    try {
        entry();
    } catch (const HaltSignal&) {
    }
    RunExitProcs();
    if (s.errorCode != 0) WriteLine("Runtime error " + std::to_string(s.errorCode) + " at " + s.errorPlace + ".");
    return s.exitCode;
}

int rt::ParamCount()
{
    return static_cast<int>(S().params.size());
}

rt::Word rt::ParamStr(int n)
{
    const auto& params = S().params;
    if (n < 1 || n > static_cast<int>(params.size())) return {};
    return params[static_cast<std::size_t>(n - 1)];
}

bool rt::KeyPressed()
{
    if (S().pendingScan >= 0) return true;
    std::uint16_t key = 0;
    return currentMachine->BiosKeyStatus(&key);
}

char rt::ReadKey()
{
    State& s = S();
    if (s.pendingScan >= 0) {
        const char scan = static_cast<char>(s.pendingScan);
        s.pendingScan = -1;
        return scan;
    }
    const std::uint16_t key = currentMachine->BiosReadKey();
    const char ch = static_cast<char>(key & 0xFF);
    if (ch == 0) s.pendingScan = key >> 8;
    return ch;
}

void rt::GotoXY(int col, int row)
{
    if (col < 1 || col > 80 || row < 1 || row > 25) return;
    currentMachine->BiosSetCursor(static_cast<std::uint8_t>(row - 1), static_cast<std::uint8_t>(col - 1));
}

void rt::WriteLine(std::string_view text)
{
    for (const char c : text) currentMachine->BiosTeletype(static_cast<std::uint8_t>(c));
    currentMachine->BiosTeletype('\r');
    currentMachine->BiosTeletype('\n');
}

void* rt::GetMem(std::uint32_t size, const char* place)
{
    State& s = S();
    const bool injected = s.config.failAllocation > 0 &&
                          static_cast<int>(s.allocations) + 1 == s.config.failAllocation;
    void* block = injected ? nullptr : s.heap.Allocate(size);
    if (!block) RunError(kHeapOverflow, place);
    ++s.allocations;
    return block;
}

void rt::FreeMem(void* block, std::uint32_t size)
{
    if (!block) return;
    if (!S().heap.Release(block, size)) RunError(kInvalidPointer, "FreeMem");
}

std::uint32_t rt::MemAvail()
{
    return S().heap.Available();
}

std::uint32_t rt::HeapAllocations()
{
    return S().allocations;
}

void rt::Assign(File& file, std::string_view name)
{
    Close(file);
    file.name = std::string(name.substr(0, std::min(name.size(), kMaxFileName)));
}

int rt::OpenInDirectory(const std::string& directory, const std::string& name, int* error)
{
    *error = ENOENT;
    if (!PlainFileName(name)) return -1;
    const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    // No symbolic links and nothing but regular files: the name stays inside the
    // directory, and a FIFO or device cannot block the program.
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    *error = errno;
    close(dir);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *error = ENODEV;
        return -1;
    }
    return fd;
}

int rt::Reset(File& file)
{
    Close(file);
    currentMachine->AddCost(currentMachine->Cost().serviceCall);
    int error = 0;
    file.fd = OpenInDirectory(S().config.directory, file.name, &error);
    if (file.fd >= 0) return 0;
    return error == EACCES || error == ENODEV ? kAccessDenied : kFileNotFound;
}

void rt::Seek(File& file, std::int32_t position)
{
    currentMachine->AddCost(currentMachine->Cost().serviceCall);
    if (file.fd < 0 || position < 0) return;
    lseek(file.fd, position, SEEK_SET);
}

std::uint32_t rt::BlockRead(File& file, void* buffer, std::uint32_t count)
{
    currentMachine->AddCost(currentMachine->Cost().serviceCall);
    if (file.fd < 0) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t got = read(file.fd, out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

void rt::Close(File& file)
{
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
}

int rt::ExitCode()
{
    return S().exitCode;
}

void rt::Halt(int code)
{
    S().exitCode = code;
    throw HaltSignal{};
}

void rt::RunError(int code, const char* place)
{
    State& s = S();
    s.errorCode = code;
    s.errorPlace = place ? place : "?";
    s.exitCode = code;
    throw HaltSignal{};
}
