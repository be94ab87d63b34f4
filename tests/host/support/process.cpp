/*
 * Runs a command in a child process with a prepared environment, descriptors and limits, then lets
 * a test signal it, wait for it with a deadline and read its output back from files. The
 * constructor builds all strings and pointer arrays before the fork; the child then only makes
 * system calls until it becomes the new program. Waiting stores the status once the child is
 * reaped, and the destructor relies on that to know whether a child is still left to kill. Output
 * is read afresh from disk at each call, so it can be looked at while the child is running.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

extern char** environ;

namespace hosttest {

const std::string kQuenz = std::string(QUENZ_BINARY_DIR) + "/host/quenz";
const std::string kQuenzPack = std::string(QUENZ_BINARY_DIR) + "/tools/quenz-pack";
const std::string kQuenzData = QUENZ_BINARY_DIR;

namespace {

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Environment(const std::map<std::string, std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited variable named in the changes is left out here and added below with its new
        // value, so no name appears twice.
        if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty()) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& words)
{
    // The pointers lead into the strings of `words`, which must stay alive and unchanged until
    // exec; execve needs the null at the end.
    std::vector<char*> pointers;
    for (std::string& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

bool QuenzRunnable()
{
    return access(kQuenz.c_str(), X_OK) == 0 && access((kQuenzData + "/quenz.dat").c_str(), R_OK) == 0;
}

QuenzProcess::QuenzProcess(const std::vector<std::string>& args, const testfiles::ScratchDir& dir, const Launch& how)
    : out_(dir / "stdout"), err_(dir / "stderr")
{
    const std::string program = how.program.empty() ? kQuenz : how.program;
    std::vector<std::string> argv = {program};
    // Another program gets just its own arguments, as --dir is put in for quenz alone.
    if (how.program.empty() && !how.noDir) argv.insert(argv.end(), {"--dir", kQuenzData});
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string outPath = how.out.empty() ? out_ : how.out;
    bool closeFd[3] = {false, false, false};
    for (const int fd : how.closed)
        if (fd >= 0 && fd <= 2) closeFd[fd] = true;
    std::vector<std::string> env = Environment(how.env);
    // Built before the fork, because allocating memory in the child could deadlock on a lock that
    // another thread held.
    const std::vector<char*> argp = Pointers(argv);
    const std::vector<char*> envp = Pointers(env);
    pid_ = fork();
    if (pid_ != 0) return;
    // Only async-signal-safe calls from here to exec.
    const int in = open("/dev/null", O_RDONLY);
    // Opened before the chdir below, so a relative path counts from the test's own directory.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Done after the dup2 calls, which would open these descriptors again.
    for (int fd = 0; fd <= 2; ++fd)
        if (closeFd[fd]) close(fd);
    // Nothing else stays open: a closed standard descriptor is the lowest free one.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(127);
    // As a shell starts a foreground command: signals at their defaults, none blocked.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // A blocked-signal mask survives exec, so it has to be emptied here.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (how.fileLimit != RLIM_INFINITY) {
        const struct rlimit limit = {how.fileLimit, how.fileLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        // An ignored signal stays ignored across exec, so a write past the limit fails with EFBIG.
        // This must follow the loop that resets every signal.
        if (!how.fileLimitKills) signal(SIGXFSZ, SIG_IGN);
    }
    if (how.memoryLimit != RLIM_INFINITY) {
        const struct rlimit limit = {how.memoryLimit, how.memoryLimit};
        setrlimit(RLIMIT_AS, &limit);
    }
    // Signals that dump core should not fill the test's folder.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execve(program.c_str(), argp.data(), envp.data());
    // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
}

QuenzProcess::~QuenzProcess()
{
    // Without a stored status the child has not been reaped; killing it first keeps the blocking
    // waitpid short and leaves no zombie.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void QuenzProcess::Signal(int sig) const
{
    kill(pid_, sig);
}

std::optional<int> QuenzProcess::Wait(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    // Polls, since waitpid has no timeout. Once a status is stored, later calls return it at once.
    while (pid_ > 0 && !status_ && std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
}

std::optional<int> QuenzProcess::ExitStatus(std::chrono::milliseconds limit)
{
    const auto status = Wait(limit);
    // An end by signal gives none, just as a timeout does; Wait tells the two apart.
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
}

std::string QuenzProcess::Out() const
{
    return Read(out_);
}

std::string QuenzProcess::Err() const
{
    return Read(err_);
}

bool AwaitTemporary(const std::filesystem::path& dir, const std::string& name, std::uintmax_t bytes)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const std::string file = entry.path().filename().string();
            // For "cap" the prefix is ".cap.", so ".capture.1" does not match. A file that
            // vanishes before its size is read yields the largest integer, which would pass the
            // comparison; checking `ec` rules that out.
            if (file.rfind("." + name + ".", 0) == 0 && entry.file_size(ec) >= bytes && !ec) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace hosttest
