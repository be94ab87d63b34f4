#include "host/fiber.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUENZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENZ_ASAN 1
#endif
#endif

#if defined(__EMSCRIPTEN__) && defined(QUENZ_WEB_JSPI)
// Nothing: the switches are library.js's, declared below.
#elif defined(__EMSCRIPTEN__)
#include <emscripten/fiber.h>
#elif defined(QUENZ_BOOST_CONTEXT) && !defined(QUENZ_ASAN)
#define QUENZ_FIBER_BOOST 1
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#else
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif
#ifdef QUENZ_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace host {

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "quenz: %s\n", what);
    std::abort();
}

}  // namespace

#if defined(__EMSCRIPTEN__) && defined(QUENZ_WEB_JSPI)

// The browser keeps each stack of WebAssembly calls (JSPI): library.js suspends the
// one that switches and resumes the other, and moves the C stack's pointer with them.
extern "C" {
// Runs the fiber (the first time from `enter`, on `stackTop`) until it yields or
// finishes.
void quenz_fiber_resume(host::Fiber* fiber, char* stackTop, void (*enter)(host::Fiber*));
// Back to the caller of the last resume, until the next.
void quenz_fiber_yield(host::Fiber* fiber);
// The body has returned: back to that caller for good.
void quenz_fiber_finish(host::Fiber* fiber);
}

namespace {

constexpr std::size_t kStackBytes = 4 << 20;

}  // namespace

struct Fiber::Context {
    std::unique_ptr<char[]> stack{new char[kStackBytes]};
};

Fiber::Fiber(std::function<void()> body) : body_(std::move(body)), context_(std::make_unique<Context>()) {}

Fiber::~Fiber() = default;

void Fiber::Resume()
{
    if (finished_) Fail("a finished fiber was resumed");
    started_ = true;
    char* base = context_->stack.get();
    char* top = base + kStackBytes;
    top -= reinterpret_cast<std::uintptr_t>(top) & 15;  // the stack grows down from a 16-byte boundary
    quenz_fiber_resume(this, top, &Enter);
}

void Fiber::Yield()
{
    quenz_fiber_yield(this);
}

void Fiber::Enter(Fiber* fiber)
{
    fiber->body_();
    fiber->finished_ = true;
    quenz_fiber_finish(fiber);
}

#elif defined(__EMSCRIPTEN__)

namespace {

// The program's C stack, and the room Asyncify has to keep its call stack (and the
// front end's, which is shallow) while the other runs.
constexpr std::size_t kStackBytes = 4 << 20;
constexpr std::size_t kSavedBytes = 256 << 10;
constexpr std::size_t kCallerSavedBytes = 64 << 10;

}  // namespace

// Left unset: zeroing the 4 MB took the page's start 3-4 ms, in the browser's baseline
// code of a function that runs once.
struct Fiber::Context {
    emscripten_fiber_t fiber{};
    emscripten_fiber_t caller{};
    std::unique_ptr<char[]> stack{new char[kStackBytes]};
    std::unique_ptr<char[]> saved{new char[kSavedBytes]};
    std::unique_ptr<char[]> callerSaved{new char[kCallerSavedBytes]};
    bool callerKnown = false;
};

Fiber::Fiber(std::function<void()> body) : body_(std::move(body)), context_(std::make_unique<Context>())
{
    emscripten_fiber_init(
        &context_->fiber, [](void* fiber) { Enter(static_cast<Fiber*>(fiber)); }, this, context_->stack.get(),
        kStackBytes, context_->saved.get(), kSavedBytes);
}

Fiber::~Fiber() = default;

void Fiber::Resume()
{
    if (finished_) Fail("a finished fiber was resumed");
    if (!context_->callerKnown) {
        emscripten_fiber_init_from_current_context(&context_->caller, context_->callerSaved.get(), kCallerSavedBytes);
        context_->callerKnown = true;
    }
    started_ = true;
    emscripten_fiber_swap(&context_->caller, &context_->fiber);
}

void Fiber::Yield()
{
    emscripten_fiber_swap(&context_->fiber, &context_->caller);
}

void Fiber::Enter(Fiber* fiber)
{
    fiber->body_();
    fiber->finished_ = true;
    // Never resumed: an entry function must not return.
    emscripten_fiber_swap(&fiber->context_->fiber, &fiber->context_->caller);
    Fail("a finished fiber went on");
}

#elif defined(QUENZ_FIBER_BOOST)

namespace {

// Only the pages used are ever backed, but all of it counts against an address-space
// limit.
constexpr std::size_t kStackBytes = 2 << 20;

}  // namespace

struct Fiber::Context {
    boost::context::fiber fiber;   // the program's, while the front end runs
    boost::context::fiber caller;  // the front end's, while the program runs
};

Fiber::Fiber(std::function<void()> body) : body_(std::move(body)), context_(std::make_unique<Context>())
{
    // Below the stack a guard page: an overflow faults instead of running into other
    // memory.
    context_->fiber = boost::context::fiber(std::allocator_arg, boost::context::protected_fixedsize_stack(kStackBytes),
                                            [this](boost::context::fiber&& caller) {
                                                context_->caller = std::move(caller);
                                                Enter(this);
                                                return std::move(context_->caller);
                                            });
}

// A fiber that never started is let go by Boost, which unwinds its (empty) stack.
Fiber::~Fiber() = default;

void Fiber::Resume()
{
    if (finished_) Fail("a finished fiber was resumed");
    started_ = true;
    context_->fiber = std::move(context_->fiber).resume();
}

void Fiber::Yield()
{
    context_->caller = std::move(context_->caller).resume();
}

// Returning hands control back to the caller for good.
void Fiber::Enter(Fiber* fiber)
{
    fiber->body_();
    fiber->finished_ = true;
}

#else

namespace {

// Only the pages used are ever backed, but all of it counts against an address-space
// limit; the sanitizer's frames are larger.
#ifdef QUENZ_ASAN
constexpr std::size_t kStackBytes = 8 << 20;
#else
constexpr std::size_t kStackBytes = 2 << 20;
#endif

#ifdef QUENZ_ASAN
void StartSwitch(void** fakeStack, const void* bottom, std::size_t size)
{
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
}
void FinishSwitch(void* fakeStack, const void** bottom, std::size_t* size)
{
    __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
}
#else
void StartSwitch(void**, const void*, std::size_t) {}
void FinishSwitch(void*, const void**, std::size_t*) {}
#endif

}  // namespace

struct Fiber::Context {
    ucontext_t fiber{};
    ucontext_t caller{};
    void* mapping = nullptr;
    std::size_t mappingBytes = 0;
    void* stack = nullptr;  // above the guard page
    // For AddressSanitizer: where the caller's stack is, and each side's fake stack
    // while the other runs (kept here, as a local would not survive getcontext).
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;
    void* callerFakeStack = nullptr;
    void* fiberFakeStack = nullptr;

    ~Context()
    {
        if (mapping) munmap(mapping, mappingBytes);
    }
};

namespace {

// makecontext passes ints: the fiber's address in two halves.
void Trampoline(unsigned high, unsigned low);

}  // namespace

Fiber::Fiber(std::function<void()> body) : body_(std::move(body)), context_(std::make_unique<Context>())
{
    Context& c = *context_;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    c.mappingBytes = kStackBytes + page;
    c.mapping = mmap(nullptr, c.mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                     -1, 0);
    if (c.mapping == MAP_FAILED) {
        c.mapping = nullptr;
        throw std::bad_alloc();
    }
    // An overflow faults on the guard page instead of running into other memory.
    mprotect(c.mapping, page, PROT_NONE);
    c.stack = static_cast<char*>(c.mapping) + page;
    if (getcontext(&c.fiber) != 0) Fail("the program's stack cannot be made");
    c.fiber.uc_stack.ss_sp = c.stack;
    c.fiber.uc_stack.ss_size = kStackBytes;
    c.fiber.uc_link = nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&c.fiber, reinterpret_cast<void (*)()>(&Trampoline), 2, static_cast<unsigned>(address >> 32),
                static_cast<unsigned>(address & 0xFFFFFFFFu));
}

Fiber::~Fiber() = default;

// getcontext returns a second time when the context is set again; `back` tells the
// two apart. (Not swapcontext: AddressSanitizer's wrapper of it warns on stderr.)
void Fiber::Resume()
{
    if (finished_) Fail("a finished fiber was resumed");
    started_ = true;
    Context& c = *context_;
    volatile bool back = false;
    getcontext(&c.caller);
    if (!back) {
        back = true;
        StartSwitch(&c.callerFakeStack, c.stack, kStackBytes);
        setcontext(&c.fiber);
    }
    FinishSwitch(c.callerFakeStack, nullptr, nullptr);
}

void Fiber::Yield()
{
    Context& c = *context_;
    volatile bool back = false;
    getcontext(&c.fiber);
    if (!back) {
        back = true;
        StartSwitch(&c.fiberFakeStack, c.callerBottom, c.callerSize);
        setcontext(&c.caller);
    }
    FinishSwitch(c.fiberFakeStack, &c.callerBottom, &c.callerSize);
}

void Fiber::Enter(Fiber* fiber)
{
    Context& c = *fiber->context_;
    FinishSwitch(nullptr, &c.callerBottom, &c.callerSize);
    fiber->body_();
    fiber->finished_ = true;
    // Never resumed; the stack goes with the Fiber.
    StartSwitch(nullptr, c.callerBottom, c.callerSize);
    setcontext(&c.caller);
    Fail("a finished fiber went on");
}

namespace {

void Trampoline(unsigned high, unsigned low)
{
    Fiber::Enter(reinterpret_cast<Fiber*>(static_cast<std::uintptr_t>(high) << 32 | low));
}

}  // namespace

#endif

}  // namespace host
