// The quenz command started as a shell starts a foreground command, its output into
// files, and waited for with a time limit.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace hosttest {

extern const std::string kQuenz;
extern const std::string kQuenzPack;
extern const std::string kQuenzData;

// True when the built command and its data are there to run.
bool QuenzRunnable();

struct Launch {
    std::map<std::string, std::string> env;  // changes; an empty value removes the variable
    rlim_t fileLimit = RLIM_INFINITY;  // files may grow to this, and a write beyond fails rather than kills
    std::string cwd;  // run from here when not empty
    bool fileLimitKills = false;  // SIGXFSZ left at its default, which ends the process
    rlim_t memoryLimit = RLIM_INFINITY;  // RLIMIT_AS
    std::vector<int> closed;  // descriptors (0-2) closed, not open on files
    std::string out;          // standard output goes here instead of a file in `dir`
    bool noDir = false;       // no --dir: quenz looks for its data itself
    std::string program;      // another command than quenz (quenz-pack), without --dir
};

class QuenzProcess {
public:
    // Starts quenz --dir DATA with `args`, standard output and error into files in `dir`.
    QuenzProcess(const std::vector<std::string>& args, const testfiles::ScratchDir& dir, const Launch& how = {});
    ~QuenzProcess();
    QuenzProcess(const QuenzProcess&) = delete;
    QuenzProcess& operator=(const QuenzProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int sig) const;
    // The wait status, or none when the process has not ended within `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The exit status, or none when it did not exit by itself within `limit`.
    std::optional<int> ExitStatus(std::chrono::milliseconds limit = std::chrono::seconds(60));
    std::string Out() const;
    std::string Err() const;

private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Waits until the temporary file of capture `name` in `dir` holds at least `bytes`.
bool AwaitTemporary(const std::filesystem::path& dir, const std::string& name, std::uintmax_t bytes);

}  // namespace hosttest
