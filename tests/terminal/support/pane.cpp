/*
 * Runs quenz either headless through a pipe or in a terminal inside a tmux server of its own,
 * where a test can watch it. The constructor writes a shell script and a tmux configuration into
 * the scratch directory and starts a detached session. After that, progress is learnt by polling,
 * for files the script leaves or for what a capture of the pane shows. The socket name picks the
 * server for each tmux command, so the members work on the same session.
 */
#include "support/pane.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

namespace termtest {

namespace {

using namespace std::chrono_literals;

// Single quotes keep everything literal except the quote itself, so each one closes the string,
// adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& word)
{
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The words quoted, each after a space.
std::string Words(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words) {
        out += ' ';
        out += Quote(w);
    }
    return out;
}

template <typename Ready>
bool Await(std::chrono::milliseconds limit, Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so a limit of 0ms still tests the condition once, as the
    // destructor's calls need.
    return ready();
}

}  // namespace

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

bool PaneRunnable(std::string* why)
{
    if (access(kQuenz.c_str(), X_OK) != 0 || access((kData + "/quenz.dat").c_str(), R_OK) != 0) {
        *why = "no " + kQuenz + " with its data";
        return false;
    }
    if (Output("command -v tmux").empty()) {
        *why = "no tmux";
        return false;
    }
    return true;
}

// Gives -1 when popen fails, which leaves `out` as it was, or when the shell did not exit
// normally.
int Headless(const std::vector<std::string>& args, std::string* out)
{
    std::string command = Quote(kQuenz) + " --headless --dir " + Quote(kData);
    command += Words(args);
    command += " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    out->clear();
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out->append(buffer, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool AwaitFile(const std::string& path, std::chrono::milliseconds limit)
{
    return Await(limit, [&] { return access(path.c_str(), F_OK) == 0; });
}

Pane::Pane(const std::vector<std::string>& args, const PaneOptions& options)
{
    static std::atomic<int> count{0};
    // The process id separates test programs running at once, the counter the panes within one of
    // them.
    socket_ = "quenz-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
    const std::string dir = dir_.Path();
    std::string run = Quote(kQuenz) + " --dir " + Quote(kData) + " --terminal";
    run += Words(args);
    {
        // A trap, not an ignored signal: quenz starts with SIGINT at its default, and
        // the script goes on after Ctrl+C to note how the terminal was left.
        std::ofstream script(dir + "/run.sh");
        // pid and status are written under other names and then renamed, so a poll that finds them
        // reads them whole. `exec` keeps the shell's process id, so $$ is also quenz's. status
        // appears after `stty -g > after` has run, so SttyAfter() can be read once Status() has a
        // value.
        script << "trap : INT\n"
               << "cd " << Quote(dir) << "\n"
               << (options.trueColour ? "export COLORTERM=truecolor\n" : "unset COLORTERM\n")
               << "stty -g > before\n"
               << "sh -c 'echo $$ > pid.new && mv pid.new pid && exec \"$@\"' quenz " << run
               << (options.errToFile ? " 2> err\n" : "\n")
               << "echo $? > status.new\n"
               << "stty -g > after\n"
               << "mv status.new status\n"
               << "exec sleep 600\n";
        std::ofstream config(dir + "/tmux.conf");
        config << "set -g status off\n"
               << "set -wg alternate-screen " << (options.alternateScreen ? "on" : "off") << "\n";
    }
    // Quoted twice because two shells read it: popen's takes off the outer quotes, and the one
    // tmux starts takes off those around the path.
    Tmux("-f " + Quote(dir + "/tmux.conf") + " new-session -d -s quenz -x " + std::to_string(options.columns) +
         " -y " + std::to_string(options.rows) + " " + Quote("sh " + Quote(dir + "/run.sh")));
}

Pane::~Pane()
{
    // Once status exists quenz has ended and its process id may have been reused, so no signal is
    // sent.
    if (const auto pid = Pid(0ms); pid && !Status(0ms)) kill(*pid, SIGKILL);
    Tmux("kill-server");
}

// `words` reaches the shell as it is, so callers quote whatever needs it.
std::string Pane::Tmux(const std::string& words) const
{
    return Output("tmux -u -L " + socket_ + " " + words + " 2>/dev/null");
}

std::string Pane::Read(const std::string& name) const
{
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<pid_t> Pane::Pid(std::chrono::milliseconds limit) const
{
    if (!AwaitFile(dir_ / "pid", limit)) return std::nullopt;
    return static_cast<pid_t>(std::stol(Read("pid")));
}

std::optional<int> Pane::Status(std::chrono::milliseconds limit) const
{
    if (!AwaitFile(dir_ / "status", limit)) return std::nullopt;
    return std::stoi(Read("status"));
}

bool Pane::AwaitDrawing(std::chrono::milliseconds limit) const
{
    // Plain text does not count: the capture holds an escape sequence once some cell has a colour
    // or attribute.
    return Await(limit, [&] { return Capture().find("\x1b[") != std::string::npos; });
}

bool Pane::AwaitText(const std::string& text, std::chrono::milliseconds limit) const
{
    // Captured without colours, since escape sequences could split the text looked for.
    return Await(limit, [&] { return Capture(false).find(text) != std::string::npos; });
}

std::string Pane::Capture(bool colours) const
{
    return Tmux(std::string("capture-pane -p -N") + (colours ? " -e" : "") + " -t quenz");
}

std::string Pane::Display(const std::string& format) const
{
    std::string out = Tmux("display-message -p -t quenz " + Quote(format));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void Pane::Keys(const std::string& keys) const
{
    Tmux("send-keys -t quenz " + keys);
}

void Pane::Resize(int columns, int rows) const
{
    Tmux("resize-window -t quenz -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

}  // namespace termtest
