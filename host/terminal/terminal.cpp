// The terminal Screen. Show keeps the frame; Poll turns it into cells (a text frame's
// own characters and scanline colours, as the scan-out read them) and queues the changes;
// Pace writes them while it waits for the wall clock. Output never blocks the machine:
// frames go through a descriptor of their own opened non-blocking, and while the
// terminal has not taken one frame's bytes, newer frames only replace the cells
// wanted, so the newest is drawn as soon as the terminal takes more.
//
// Putting the terminal back must work from signal handlers, so that state lives in
// globals of this file and is restored with async-signal-safe calls only (tcsetattr,
// write, fcntl, sigaction). The leaving sequence starts with CAN, which cancels an
// escape sequence a cut-off write may have left half-sent.
#include "host/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "host/pacing.h"
#include "host/signals.h"
#include "host/terminal/cells.h"
#include "host/terminal/encoder.h"
#include "host/terminal/keys.h"
#include "host/textdump.h"
#include "pc/bios.h"

namespace host {

namespace {

using namespace host::terminal;
using Clock = std::chrono::steady_clock;

// Entering asks whether the terminal has synchronised updates (DECRQM for mode 2026);
// leaving ends one that a cut-off write may have left open.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?2026$p";
constexpr char kLeave[] = "\x18\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char kBeginUpdate[] = "\x1b[?2026h";
constexpr char kEndUpdate[] = "\x1b[?2026l";
constexpr char kCancel = '\x18';
constexpr int kFallbackColumns = 80;
constexpr int kFallbackRows = 24;
constexpr int kMaxColumns = 2000;  // beyond any real terminal; bounds the grids
constexpr int kMaxRows = 1000;
constexpr auto kLastFrameWait = std::chrono::milliseconds(500);
constexpr int kRestoreWaitMs = 1000;
constexpr std::size_t kReadChunk = 256;

// The terminal's own state, for the handlers.
struct Line {
    int fd = -1;
    struct termios saved {};
    struct termios raw {};
};
std::array<Line, 2> gLines;  // standard output's terminal, and standard input's when it is another
volatile std::sig_atomic_t gLineCount = 0;
volatile std::sig_atomic_t gOpen = 0;     // a terminal Screen exists and wants the terminal
volatile std::sig_atomic_t gEntered = 0;  // the terminal is in our mode now
volatile std::sig_atomic_t gResized = 0;
volatile std::sig_atomic_t gRedraw = 0;   // the screen was left and entered again
int gStdoutFlags = -1;                    // fd 1's flags when we made it non-blocking

constexpr std::array<int, 6> kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};
std::array<struct sigaction, kCrashSignals.size()> gOldCrash{};
struct sigaction gOldWinch {}, gOldTstp {}, gOldCont {};
bool gTstpInstalled = false;

// Writes all of `text` to fd 1, waiting (bounded) when it is non-blocking.
void WriteAll(const char* text, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(STDOUT_FILENO, text + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd p {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&p, 1, kRestoreWaitMs) <= 0) return;
        } else {
            return;
        }
    }
}

void SetLines(bool raw)
{
    for (int i = 0; i < gLineCount; ++i) {
        Line& line = gLines[static_cast<std::size_t>(i)];
        tcsetattr(line.fd, TCSANOW, raw ? &line.raw : &line.saved);
    }
}

// Async-signal-safe.
void LeaveNow()
{
    if (!gEntered) return;
    gEntered = 0;
    const int savedErrno = errno;
    if (gStdoutFlags >= 0) fcntl(STDOUT_FILENO, F_SETFL, gStdoutFlags);
    WriteAll(kLeave, sizeof kLeave - 1);
    SetLines(false);
    errno = savedErrno;
}

// Async-signal-safe.
void EnterNow()
{
    if (gEntered || !gOpen) return;
    const int savedErrno = errno;
    SetLines(true);
    WriteAll(kEnter, sizeof kEnter - 1);
    if (gStdoutFlags >= 0) fcntl(STDOUT_FILENO, F_SETFL, gStdoutFlags | O_NONBLOCK);
    gEntered = 1;
    gRedraw = 1;
    errno = savedErrno;
}

void OnResize(int)
{
    gResized = 1;
}

// Ctrl+Z: the shell gets its terminal back while the job is stopped.
void OnStop(int)
{
    LeaveNow();
    kill(getpid(), SIGSTOP);
}

void OnContinue(int)
{
    EnterNow();
    gRedraw = 1;
}

void OnCrash(int sig, siginfo_t* info, void*)
{
    LeaveNow();
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        if (kCrashSignals[i] == sig) sigaction(sig, &gOldCrash[i], nullptr);
    // A fault sent by the kernel comes again as the handler returns, now to the handler
    // that was there before (the default, or a sanitizer's); a sent one is sent again.
    if (info == nullptr || info->si_code <= 0 || sig == SIGABRT || sig == SIGQUIT) raise(sig);
}

void InstallHandlers()
{
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = OnResize;
    sigaction(SIGWINCH, &sa, &gOldWinch);
    sa.sa_handler = OnContinue;
    sigaction(SIGCONT, &sa, &gOldCont);
    // A job started without job control keeps ignoring Ctrl+Z.
    struct sigaction tstp {};
    sigaction(SIGTSTP, nullptr, &tstp);
    gTstpInstalled = tstp.sa_handler != SIG_IGN;
    if (gTstpInstalled) {
        sa.sa_handler = OnStop;
        sigaction(SIGTSTP, &sa, &gOldTstp);
    }
    struct sigaction crash {};
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESETHAND;
    crash.sa_sigaction = OnCrash;
    // A signal ignored at start-up (SIGQUIT in a background job) stays ignored.
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
        sigaction(kCrashSignals[i], nullptr, &gOldCrash[i]);
        if (gOldCrash[i].sa_handler != SIG_IGN) sigaction(kCrashSignals[i], &crash, nullptr);
    }
    SignalHandlers::SetLastWords(LeaveNow);
}

void RemoveHandlers()
{
    SignalHandlers::SetLastWords(nullptr);
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
        if (gOldCrash[i].sa_handler != SIG_IGN) sigaction(kCrashSignals[i], &gOldCrash[i], nullptr);
    if (gTstpInstalled) sigaction(SIGTSTP, &gOldTstp, nullptr);
    sigaction(SIGCONT, &gOldCont, nullptr);
    sigaction(SIGWINCH, &gOldWinch, nullptr);
}

struct termios RawMode(struct termios mode)
{
    // No echo, no line editing, bytes as they come; ISIG stays, so Ctrl+C is SIGINT
    // and Ctrl+Z stops the job as in any other program. Reads never wait.
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
    mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    return mode;
}

bool SameDevice(int a, int b)
{
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

class TerminalScreen final : public Screen {
public:
    TerminalScreen()
    {
        colours_ = ColoursFor(std::getenv("COLORTERM"));
        kind_ = TerminalKindFor(std::getenv("XTERM_VERSION"));
        OpenOutput();
        keysFd_ = isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
        int count = 0;
        for (const int fd : {STDOUT_FILENO, keysFd_}) {
            if (fd < 0 || (fd == keysFd_ && count > 0 && SameDevice(fd, STDOUT_FILENO))) continue;
            Line& line = gLines[static_cast<std::size_t>(count)];
            if (tcgetattr(fd, &line.saved) != 0) continue;
            line.fd = fd;
            line.raw = RawMode(line.saved);
            ++count;
        }
        gLineCount = count;
        gResized = 0;
        gRedraw = 0;
        InstallHandlers();
        gOpen = 1;
        EnterNow();
        gRedraw = 0;
        fresh_ = true;
        QuerySize();
    }

    ~TerminalScreen() override
    {
        // The last frame is drawn whole before the terminal is handed back.
        const auto until = Clock::now() + kLastFrameWait;
        while (!dead_ && gEntered) {
            Emit();
            Flush();
            if (!Busy() && !dirty_) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || !AwaitOutput(static_cast<int>(left))) break;
        }
        gOpen = 0;
        LeaveNow();
        RemoveHandlers();
        gLineCount = 0;
        if (fd_ != STDOUT_FILENO) close(fd_);
        gStdoutFlags = -1;
    }
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    void Show(const pc::Frame& frame) override { frame_ = &frame; }

    std::vector<ControlAt> TakeControls() override { return std::exchange(controls_, {}); }
    std::string ClosingNote() const override
    {
        if (!textCut_) return {};
        return "quenz: the terminal (" + std::to_string(cutColumns_) + "x" + std::to_string(cutRows_) +
               ") showed only part of the 80x25 text screen";
    }

    ScreenEvent Poll(std::vector<std::uint16_t>* keys) override
    {
        if (gResized) {
            gResized = 0;
            QuerySize();
        }
        if (gRedraw) {
            gRedraw = 0;
            Restart();
        }
        ReadKeys(keys);
        TakeTypedControls(keys);
        if (frame_) {
            RestoreUnderStatus();
            if (frame_->image.text) {
                if (text_.Draw(frame_->text, colours_, &wanted_)) {
                    textCut_ = true;
                    cutColumns_ = wanted_.columns;
                    cutRows_ = wanted_.rows;
                }
            } else {
                graphics_.Draw(frame_->image, colours_, &wanted_);
            }
            frame_ = nullptr;
            dirty_ = true;
            PutStatus();
        }
        Emit();
        Flush();
        // The terminal is gone; SIGHUP would end the run, unless it is ignored.
        return dead_ ? ScreenEvent::Close : ScreenEvent::None;
    }

    void ShowState(const ViewState& state) override
    {
        viewState_ = state;
        UpdateStatus();
    }

    // While a seek goes on: its progress on the status line; Esc stops it, and no key
    // reaches the program. Ctrl+C is SIGINT, which ends the seek's run.
    ScreenEvent Seeking(const ViewState& state) override
    {
        ShowState(state);
        std::vector<std::uint16_t> keys;
        ReadKeys(&keys);
        decoder_.TakeControls();
        Emit();
        Flush();
        if (dead_) return ScreenEvent::Close;
        return std::find(keys.begin(), keys.end(), pc::kKeyEsc) != keys.end() ? ScreenEvent::Cancel : ScreenEvent::None;
    }

    bool CoversStandardError() const override { return isatty(STDERR_FILENO) && SameDevice(STDERR_FILENO, fd_); }

    void Pace(std::uint64_t now) override
    {
        const auto due = pacer_.Due(now);
        // While the machine is ahead, the terminal gets what it will take.
        while (!dead_ && Busy()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            if (left <= 0 || !AwaitOutput(static_cast<int>(left))) break;
            Flush();
            Emit();
            Flush();
        }
        if (due > Clock::now()) std::this_thread::sleep_until(due);
    }

private:
    // Frames get a descriptor of their own, so that non-blocking writes do not change
    // the shell's; where the terminal cannot be opened again, fd 1 is made
    // non-blocking while the run lasts.
    void OpenOutput()
    {
        const char* name = ttyname(STDOUT_FILENO);
        if (name) {
            fd_ = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd_ >= 0 && !SameDevice(fd_, STDOUT_FILENO)) {
                close(fd_);
                fd_ = -1;
            }
        }
        if (fd_ < 0) {
            fd_ = STDOUT_FILENO;
            const int flags = fcntl(STDOUT_FILENO, F_GETFL);
            if (flags >= 0 && !(flags & O_NONBLOCK)) gStdoutFlags = flags;
        }
    }

    void QuerySize()
    {
        struct winsize ws {};
        int columns = kFallbackColumns;
        int rows = kFallbackRows;
        int pixelWidth = 0;
        int pixelHeight = 0;
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            columns = std::min<int>(ws.ws_col, kMaxColumns);
            rows = std::min<int>(ws.ws_row, kMaxRows);
            // The pixel size, where the terminal fills it in (many leave it 0), gives
            // its cells' shape. It is that of all the cells, before any cut above.
            if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0 && columns == ws.ws_col && rows == ws.ws_row) {
                pixelWidth = ws.ws_xpixel;
                pixelHeight = ws.ws_ypixel;
            }
        }
        if (columns == wanted_.columns && rows == wanted_.rows && pixelWidth == wanted_.pixelWidth &&
            pixelHeight == wanted_.pixelHeight)
            return;
        wanted_.Reset(columns, rows);
        underStatus_.clear();
        PutStatus();
        wanted_.pixelWidth = pixelWidth;
        wanted_.pixelHeight = pixelHeight;
        Restart();
    }

    // Everything is written afresh; bytes not yet taken are dropped, with a CAN in
    // front of what follows in case a sequence was cut.
    void Restart()
    {
        if (written_ > 0 && written_ < pending_.size()) cancel_ = true;
        pending_.clear();
        written_ = 0;
        fresh_ = true;
        dirty_ = true;
    }

    void ReadKeys(std::vector<std::uint16_t>* out)
    {
        if (keysFd_ < 0) return;
        std::vector<std::uint16_t>& keys = *out;
        bool any = false;
        for (;;) {
            struct pollfd p {keysFd_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
            char buffer[kReadChunk];
            const ssize_t n = read(keysFd_, buffer, sizeof buffer);
            if (n <= 0) break;
            decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), &keys);
            any = true;
        }
        // A lone Esc is known for one only when nothing followed it for a frame.
        if (!any && decoder_.Holding()) decoder_.Expire(&keys);
    }

    // Ctrl+G opens the go-to prompt: the keys after it are its own until Enter or Esc.
    void TakeTypedControls(std::vector<std::uint16_t>* keys)
    {
        for (const Control c : decoder_.TakeControls()) {
            if (c == Control::GoTo) prompt_.Open();
            else controls_.push_back(ControlAt{c});
        }
        if (!prompt_.IsOpen()) return;
        std::optional<std::uint64_t> go;
        for (const std::uint16_t key : *keys) prompt_.Take(key, &go);
        keys->clear();
        if (go) controls_.push_back(ControlAt{Control::GoTo, *go});
        UpdateStatus();
    }

    // The last row says what is on show once the viewer has touched a control (paused,
    // slow motion, replaying, a word said, the prompt as typed); a plain run has none.
    void UpdateStatus()
    {
        const ViewState& s = viewState_;
        const bool plain = !s.paused && s.divisor == 1 && !s.replaying && !s.atEnd && !s.seeking && s.said.empty();
        std::string text = prompt_.IsOpen() ? prompt_.Line() : plain ? std::string() : DescribeState(s);
        if (text == status_) return;
        RestoreUnderStatus();
        status_ = std::move(text);
        PutStatus();
        dirty_ = true;
    }

    void RestoreUnderStatus()
    {
        if (underStatus_.empty()) return;
        const int row = wanted_.rows - 1;
        if (row >= 0 && static_cast<int>(underStatus_.size()) == wanted_.columns)
            for (int c = 0; c < wanted_.columns; ++c) wanted_.At(c, row) = underStatus_[static_cast<std::size_t>(c)];
        underStatus_.clear();
    }

    // The status over the last row, the cells under it kept to be put back.
    void PutStatus()
    {
        const int row = wanted_.rows - 1;
        if (status_.empty() || row < 1) return;
        underStatus_.assign(wanted_.cells.begin() + static_cast<std::ptrdiff_t>(row) * wanted_.columns,
                            wanted_.cells.begin() + static_cast<std::ptrdiff_t>(row + 1) * wanted_.columns);
        const auto colour = [this](std::uint32_t rgb) {
            return colours_ == Colours::True ? rgb : (kIndexed | NearestIndexed(rgb));
        };
        const std::u32string glyphs = Decoded(" " + status_);
        for (int c = 0; c < wanted_.columns; ++c) {
            const std::size_t i = static_cast<std::size_t>(c);
            wanted_.At(c, row) = Cell{i < glyphs.size() ? glyphs[i] : U' ', colour(0xFFFFFF), colour(0x404040)};
        }
    }

    // UTF-8 as characters; the status is quenz's own text, so a broken sequence is only
    // skipped.
    static std::u32string Decoded(const std::string& text)
    {
        std::u32string out;
        for (std::size_t i = 0; i < text.size();) {
            const auto byte = static_cast<unsigned char>(text[i]);
            const int extra = byte < 0x80 ? 0 : (byte >> 5) == 6 ? 1 : (byte >> 4) == 14 ? 2 : (byte >> 3) == 30 ? 3 : -1;
            if (extra < 0 || i + static_cast<std::size_t>(extra) + 1 > text.size()) {
                ++i;
                continue;
            }
            char32_t c = extra == 0 ? byte : byte & (0x3F >> extra);
            for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
            out += c;
            i += static_cast<std::size_t>(extra) + 1;
        }
        return out;
    }

    bool Busy() const { return written_ < pending_.size(); }

    // Queues the changes to the newest cells once the terminal has taken the last ones.
    void Emit()
    {
        if (Busy() || !dirty_ || dead_) return;
        pending_.clear();
        written_ = 0;
        if (cancel_) pending_ += kCancel;
        cancel_ = false;
        if (fresh_) {
            shown_ = Grid{};
            state_ = TerminalState{};
            fresh_ = false;
        }
        // Where the terminal has them, a frame's changes are shown at once, not as
        // they arrive.
        const std::size_t begin = pending_.size();
        EncodeChanges(shown_, wanted_, &state_, &pending_, kind_);
        if (decoder_.SyncUpdates() && pending_.size() > begin) {
            pending_.insert(begin, kBeginUpdate);
            pending_ += kEndUpdate;
        }
        shown_ = wanted_;
        dirty_ = false;
    }

    void Flush()
    {
        while (Busy() && !dead_) {
            const ssize_t n = write(fd_, pending_.data() + written_, pending_.size() - written_);
            if (n > 0) {
                written_ += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                return;
            } else {
                dead_ = true;  // the terminal is gone
            }
        }
    }

    // Waits up to `ms` for the terminal to take more; false on a timeout.
    bool AwaitOutput(int ms)
    {
        struct pollfd p {fd_, POLLOUT, 0};
        const int r = poll(&p, 1, ms);
        return r > 0 || (r < 0 && errno == EINTR);
    }

    Colours colours_ = Colours::True;
    TerminalKind kind_;
    int fd_ = -1;
    int keysFd_ = -1;
    WallClockPacer pacer_;
    const pc::Frame* frame_ = nullptr;  // valid from Show to the Poll that follows
    GraphicsCells graphics_;
    TextCells text_;
    KeyDecoder decoder_;
    std::vector<ControlAt> controls_;
    GoToPrompt prompt_;
    ViewState viewState_;
    std::string status_;              // on the last row, or "" for none
    std::vector<Cell> underStatus_;   // the picture's cells under it
    Grid wanted_;  // the newest frame
    Grid shown_;   // what the terminal shows once the pending bytes are written
    TerminalState state_;
    std::string pending_;
    std::size_t written_ = 0;
    bool dirty_ = false;   // wanted_ differs from shown_
    bool fresh_ = true;    // every cell is written next time
    bool cancel_ = false;  // a sequence may have been cut off
    bool dead_ = false;
    bool textCut_ = false;  // the text screen was cut, at this size:
    int cutColumns_ = 0;
    int cutRows_ = 0;
};

}  // namespace

std::unique_ptr<Screen> OpenTerminal(const Options&, std::string* error)
{
    struct termios mode {};
    if (!isatty(STDOUT_FILENO) || tcgetattr(STDOUT_FILENO, &mode) != 0) {
        *error = "quenz: --terminal: standard output is not a terminal";
        return nullptr;
    }
    return std::make_unique<TerminalScreen>();
}

}  // namespace host
