// quenz: the presentation on its model of the PC, in a window, in the terminal or headless.
#include <unistd.h>

#include <iostream>

#include "host/capture/captures.h"
#include "host/session.h"
#include "host/terminal/terminal.h"
#include "host/window/module.h"
#include "native/runtime.h"
#include "util/outputfile.h"

int main(int argc, char** argv)
{
    // Before anything is opened: a capture must never become standard error.
    util::OpenStandardDescriptors();
    std::ios::sync_with_stdio(true);
    host::Launch launch;
    launch.entry = &rt::ProgramEntry;
    launch.checkData = true;
    launch.openScreen = [](const host::Options& options, std::string* error) {
        return options.terminal ? host::OpenTerminal(options, error) : host::LoadWindow(options, error);
    };
    launch.openOutputs = &host::MakeCaptures;
    launch.console.out = &std::cout;
    launch.console.err = &std::cerr;
    launch.console.outTerminal = isatty(STDOUT_FILENO) == 1;
    launch.console.errTerminal = isatty(STDERR_FILENO) == 1;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status = host::RunQuenz(args, launch);
    std::cout.flush();
    return status;
}
