// One run of quenz: the command line checked, the outputs and the front end (window,
// terminal, page, or none when headless) taken from the launch, the program run on a
// machine, captures written, the text screen printed, the exit status worked out.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/outputs.h"
#include "host/screen.h"

namespace host {

struct Console {
    std::ostream* out = nullptr;  // the text screen at exit, --help, --version
    std::ostream* err = nullptr;  // one-line messages, --stats, the recording progress
    bool outTerminal = false;     // the text screen in colour
    bool errTerminal = false;     // progress shown
};

struct Launch {
    std::function<void()> entry;  // the program
    ScreenFactory openScreen;     // empty: no display, only --headless runs
    OutputsFactory openOutputs;   // empty: no files written, --shot and --record refused
    Console console;
    OptionSubset optionSubset;    // no names: every host option is taken
    bool checkData = false;       // the program needs quenz.dat: say so when it is not there
};

// Runs quenz on the words after the program name; returns the exit status.
int RunQuenz(const std::vector<std::string>& args, const Launch& launch);

// The same without a display and with output to streams: for whole-run tests.
int RunQuenz(const std::vector<std::string>& args, const std::function<void()>& entry, std::ostream& out,
             std::ostream& err, const OutputsFactory& openOutputs = {});

// The directory the program runs in without --dir: the working directory when it
// holds quenz.dat, else `fromBinary` taken from the folder of `executable` (an
// absolute path) when that holds quenz.dat, else `installed`.
std::string DefaultDirectory(const std::string& executable, const std::string& fromBinary,
                             const std::string& installed);

// The running command's own file, from /proc/self/exe; empty when it cannot be read.
std::string ExecutablePath();

}  // namespace host
