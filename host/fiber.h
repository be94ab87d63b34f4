// A stack of its own for the program, so that it can hand control back to the front
// end at the end of every display frame and be resumed where it stopped: the front end's
// loop, not the program's call stack, then decides when to pace, draw, pause or stop.
// Natively the stack is switched with Boost.Context, which makes no system call; where
// it is missing, and under AddressSanitizer (told of each switch), with ucontext. In the
// web page by the browser where it has JSPI (each stack of WebAssembly calls suspended
// and resumed whole), else with Emscripten's fibers, which Asyncify unwinds and rewinds.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace host {

class Fiber {
public:
    // `body` runs on the fiber's stack from the first Resume. It must not let an
    // exception out; when it returns the fiber is finished. std::bad_alloc when there
    // is no memory for the stack.
    explicit Fiber(std::function<void()> body);
    ~Fiber();  // the body must have finished or never started
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // From outside: runs the body until it yields or finishes.
    void Resume();
    // From the body: back to the caller of Resume, until the next Resume.
    void Yield();

    bool Started() const { return started_; }
    bool Finished() const { return finished_; }

    // The platform's part: where the body starts on the new stack.
    struct Context;
    static void Enter(Fiber* fiber);

private:
    std::function<void()> body_;
    std::unique_ptr<Context> context_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace host
