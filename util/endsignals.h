// The signals whose default action ends the process (with or without a core dump),
// apart from SIGKILL, which nothing can catch, and SIGSTOP. Each can leave a
// temporary file behind unless its handler removes it first.
#pragma once

#include <signal.h>

#include <vector>

namespace util {

inline std::vector<int> SignalsThatEndTheProcess()
{
    std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
                             SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
                             SIGVTALRM, SIGPROF, SIGIO, SIGSYS};
#ifdef SIGSTKFLT
    list.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    list.push_back(SIGPWR);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) list.push_back(sig);
    return list;
}

}  // namespace util
