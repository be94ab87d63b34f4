#include "host/signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/options.h"
#include "util/endsignals.h"

namespace host {

namespace {

volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gRunning = 0;
void (*volatile gLastWords)() = nullptr;
void (*volatile gCleanup)() = nullptr;

void SayLastWords()
{
    if (void (*lastWords)() = gLastWords) lastWords();
    if (void (*cleanup)() = gCleanup) cleanup();
}

void OnSignal(int sig)
{
    if (gSignal == 0) {
        gSignal = sig;
        return;
    }
    // A second signal while the first is being handled: the user wants out now. No
    // half-written capture is left behind; then the signal ends the process as usual
    // (it is blocked in here, so it lands as the handler returns). A front end that
    // changed the terminal puts it back first.
    SayLastWords();
    signal(sig, SIG_DFL);
    raise(sig);
}

// What each ending signal did before: put back before the signal is raised again, so
// it ends the process as it would have (or reaches a sanitizer's handler).
struct sigaction gBefore[NSIG];

void OnEndingSignal(int sig, siginfo_t* info, void*)
{
    SayLastWords();
    sigaction(sig, &gBefore[sig], nullptr);
    // A fault the processor raised comes again when the instruction is retried; one
    // that was sent is sent again (it lands as the handler returns).
    const bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info && info->si_code > 0;
    if (!fault) raise(sig);
}

void OnExitDuringRun()
{
    if (gRunning == 0) return;
    SayLastWords();
    std::fputs("quenz: the run was cut short; its captures are not written\n", stderr);
    std::fflush(stderr);
    _exit(kExitUsage);
}

}  // namespace

// A signal that was ignored when quenz started (a background job, nohup) stays ignored.
SignalHandlers::SignalHandlers()
{
    gSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kSignals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], nullptr, &old_[i]);
        installed_[i] = old_[i].sa_handler != SIG_IGN && sigaction(kSignals[i], &sa, nullptr) == 0;
    }
    struct sigaction ending {};
    ending.sa_sigaction = OnEndingSignal;
    ending.sa_flags = SA_SIGINFO;
    sigfillset(&ending.sa_mask);  // no other signal in the middle of the clean-up
    for (const int sig : util::SignalsThatEndTheProcess()) {
        if (std::find(kSignals.begin(), kSignals.end(), sig) != kSignals.end() || sig >= NSIG) continue;
        if (sigaction(sig, nullptr, &gBefore[sig]) != 0 || gBefore[sig].sa_handler == SIG_IGN) continue;
        if (sigaction(sig, &ending, nullptr) == 0) ending_.push_back(sig);
    }
}

SignalHandlers::~SignalHandlers()
{
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (installed_[i]) sigaction(kSignals[i], &old_[i], nullptr);
    for (const int sig : ending_) sigaction(sig, &gBefore[sig], nullptr);
}

int SignalHandlers::Received()
{
    return gSignal;
}

void SignalHandlers::SetLastWords(void (*lastWords)())
{
    gLastWords = lastWords;
}

void SignalHandlers::SetCleanup(void (*cleanup)())
{
    gCleanup = cleanup;
}

RunningMark::RunningMark()
{
    static const bool registered = std::atexit(OnExitDuringRun) == 0;
    (void)registered;
    gRunning = 1;
}

RunningMark::~RunningMark()
{
    gRunning = 0;
}

}  // namespace host
