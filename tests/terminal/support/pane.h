// quenz --terminal in a tmux pane of its own: a server on a socket of its own with a
// chosen size, quenz started by a small shell script that keeps `stty -g` from before
// and after the run and its exit status, then keeps the pane open for a capture.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace termtest {

inline const std::string kQuenz = std::string(QUENZ_BINARY_DIR) + "/host/quenz";
inline const std::string kData = QUENZ_BINARY_DIR;

// True when tmux, quenz and its data are there.
bool PaneRunnable(std::string* why);

// Runs `command` through the shell; its standard output.
std::string Output(const std::string& command);

// A quenz run in a headless machine, for the frames the pane is compared with.
int Headless(const std::vector<std::string>& args, std::string* out);

struct PaneOptions {
    int columns = 80;
    int rows = 24;
    bool trueColour = true;
    // Off: the program's alternate screen is the pane itself, so its last frame stays
    // there after the run.
    bool alternateScreen = true;
    // Off: standard error is the pane too, as when quenz is run by hand.
    bool errToFile = true;
};

class Pane {
public:
    Pane(const std::vector<std::string>& args, const PaneOptions& options);
    ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    // quenz's process id, once it has started.
    std::optional<pid_t> Pid(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Waits until the pane shows something drawn.
    bool AwaitDrawing(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Waits until `text` shows in the pane.
    bool AwaitText(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // quenz's exit status as the shell saw it, once it has ended.
    std::optional<int> Status(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    std::string Capture(bool colours = true) const;  // capture-pane -p -N, with -e
    std::string Display(const std::string& format) const;
    void Keys(const std::string& keys) const;  // send-keys words
    void Resize(int columns, int rows) const;

    std::string SttyBefore() const { return Read("before"); }
    std::string SttyAfter() const { return Read("after"); }
    std::string Err() const { return Read("err"); }
    const testfiles::ScratchDir& Dir() const { return dir_; }

private:
    std::string Tmux(const std::string& words) const;
    std::string Read(const std::string& name) const;

    testfiles::ScratchDir dir_;
    std::string socket_;
};

// Waits until `path` exists.
bool AwaitFile(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace termtest
