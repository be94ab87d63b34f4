// Shots and the recording, frame by frame. A shot's file is made only at its frame (a
// run may take many shots); the recording's file is open for the whole run.
#include "host/capture/captures.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>

#include "host/signals.h"

namespace host {

namespace {

// Turns the frames of a run into PNG shots and one optional recording. Open checks the names and
// places, sorts the shots and opens the recording; FrameEnded then feeds each frame to the
// recording first and the due shots second; Finish reports what is left and completes the
// recording, while Abandon drops it. The steps share nextShot_, an index into the sorted shots
// that only moves forward, and the first failure, which is kept until Finish prints it.
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr std::uint64_t kProgressCheckFrames = 8;

// Where a capture file really goes, to tell two names for one file apart.
std::string CanonicalPath(const std::string& path)
{
    // Only the folder is resolved, because realpath needs an existing file and the capture may not
    // exist yet. From /tmp, out/../a.png and a.png both become /tmp/a.png if out is a plain folder
    // there.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    char* real = realpath(folder.c_str(), nullptr);
    if (!real) return path;
    std::string result = std::string(real) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
    free(real);
    return result;
}

}  // namespace

// A process that ends at once (a second signal, exit() under the run) leaves none of
// the temporary files behind.
Captures::Captures(const Options& options, std::ostream& err, bool progress)
    : options_(options), err_(err), progress_(progress)
{
    // The hook is process-wide and the destructor clears it, so a second Captures alive at the
    // same time would lose it when the first is destroyed.
    SignalHandlers::SetCleanup(&util::OutputFile::RemoveTemporariesNow);
}

Captures::~Captures()
{
    SignalHandlers::SetCleanup(nullptr);
}

bool Captures::Open(std::string* error)
{
    std::set<std::string> names;
    auto claim = [&](const std::string& path) {
        if (names.insert(CanonicalPath(path)).second) return true;
        *error = "quenz: " + path + " is named by two captures";
        return false;
    };
    // A shot's place is tried with a temporary file that is removed again.
    for (const ShotAt& s : options_.shots) {
        util::OutputFile probe;
        std::string why;
        if (!probe.Open(s.file, &why)) {
            *error = "quenz: --shot: " + why;
            return false;
        }
        probe.Abandon();
        if (!claim(s.file)) return false;
        shots_.push_back(Shot{s.frame, s.file});
    }
    // ShotWanted and WriteShots stop at the first shot with a later frame, so both depend on this
    // order.
    std::sort(shots_.begin(), shots_.end(), [](const Shot& a, const Shot& b) { return a.frame < b.frame; });
    if (!options_.record.empty()) {
        if (!claim(options_.record)) return false;
        std::optional<FrameSize> size;
        if (options_.recordSize) size = FrameSize{options_.recordSize->first, options_.recordSize->second};
        std::string why;
        if (!recording_.Open(options_.record, size, options_.recordFast, &why)) {
            *error = "quenz: --record: " + why;
            return false;
        }
    }
    return true;
}

bool Captures::ShotWanted(std::uint64_t frame) const
{
    // Passes over shots of earlier frames without moving nextShot_, which is left to WriteShots:
    // with shots at 5 and 9 pending, frame 9 passes 5 and gives true, frame 7 gives false.
    for (std::size_t i = nextShot_; i < shots_.size() && shots_[i].frame <= frame; ++i)
        if (shots_[i].frame == frame) return true;
    return false;
}

bool Captures::FrameEnded(pc::Time now, std::uint64_t frame, const pc::FrameImage* image)
{
    ++framesEnded_;
    if (recording_.IsOpen()) Record(now, image);
    WriteShots(frame, image);
    if (recording_.IsOpen() && progress_ && framesEnded_ % kProgressCheckFrames == 0) Progress(frame);
    return !failed_;
}

bool Captures::Finish(std::ostream& err, bool cut)
{
    ClearProgress();
    bool ok = !failed_;
    if (!ok) err << failure_ << '\n';
    // Shots still pending here lie after the last frame that ended. They set missed_, which
    // AllWritten reports, but leave the return value alone.
    for (; nextShot_ < shots_.size(); ++nextShot_) {
        const Shot& shot = shots_[nextShot_];
        err << "quenz: frame " << shot.frame << " was never shown; " << shot.path << " not written\n";
        missed_ = true;
    }
    if (recording_.IsOpen()) {
        if (const std::string failure = recording_.Failure(); !failure.empty()) {
            // Said already, unless something else failed first.
            if (failure_ != "quenz: " + failure) err << "quenz: " << failure << '\n';
            recording_.Abandon();
            ok = false;
        } else if (recording_.Frames() == 0) {
            err << "quenz: no frame was shown; " << recording_.Path() << " not written\n";
            recording_.Abandon();
            missed_ = true;
        } else if (std::string why; !recording_.Finish(&why)) {
            err << "quenz: " << why << '\n';
            ok = false;
        } else if (cut) {
            const std::uint64_t frames = recording_.Frames();
            err << "quenz: run cut short; " << recording_.Path() << " holds the " << frames
                << (frames == 1 ? " frame shown\n" : " frames shown\n");
        }
    }
    return ok;
}

void Captures::Abandon()
{
    ClearProgress();
    if (recording_.IsOpen()) recording_.Abandon();
    // With no shot pending, a later Finish reports none as missed and ShotWanted gives false.
    nextShot_ = shots_.size();
}

void Captures::ClearProgress()
{
    if (progressWidth_ == 0) return;
    // Spaces cover the old text, and the second return leaves the cursor at the start for whatever
    // is printed next.
    err_ << '\r' << std::string(static_cast<std::size_t>(progressWidth_), ' ') << '\r' << std::flush;
    progressWidth_ = 0;
}

void Captures::Fail(const std::string& message)
{
    if (failed_) return;
    failed_ = true;
    failure_ = "quenz: " + message;
}

void Captures::Record(pc::Time now, const pc::FrameImage* image)
{
    // A frame begins where the one before it ended: calls at 100 and 250 record the spans 0 to 100
    // and 100 to 250.
    const pc::Time start = frameStart_;
    frameStart_ = now;
    if (!recording_.Add(image, start, now)) Fail(recording_.Failure());
}

void Captures::WriteShots(std::uint64_t frame, const pc::FrameImage* image)
{
    for (; nextShot_ < shots_.size() && shots_[nextShot_].frame <= frame; ++nextShot_) {
        const Shot& shot = shots_[nextShot_];
        // A smaller shot.frame means the run went past that frame without a call for it. The loop
        // goes on after a failure: with shots at 5 and 6 and a first call for 6, shot 5 fails and
        // shot 6 is still tried.
        if (shot.frame != frame || !image) {
            Fail("--shot: no image of frame " + std::to_string(shot.frame) + "; " + shot.path + " not written");
            continue;
        }
        util::OutputFile file;
        std::string why;
        if (!file.Open(shot.path, &why)) {
            Fail("--shot: " + why);
        } else if (errno = 0; !WritePng(file.Stream(), *image)) {
            // A write that failed (a full disk) left its reason; the temporary file goes
            // with `file`.
            const int reason = errno;
            Fail("--shot: cannot write " + shot.path + (reason != 0 ? std::string(": ") + std::strerror(reason) : ""));
        } else if (!file.Commit(&why)) {
            Fail("--shot: " + why);
        }
    }
}

// One line, rewritten in place; spaces rather than an erase sequence, which not every
// terminal knows.
void Captures::Progress(std::uint64_t frame)
{
    const auto now = Clock::now();
    if (now - start_ < kProgressDelay || now - lastProgress_ < kProgressInterval) return;
    lastProgress_ = now;
    char line[96];
    int length = 0;
    if (options_.frames)
        length = std::snprintf(line, sizeof line, "quenz: recording frame %" PRIu64 " of %" PRIu64, frame,
                               *options_.frames);
    else
        length = std::snprintf(line, sizeof line, "quenz: recording frame %" PRIu64, frame);
    // snprintf returns the length it wanted, or a negative value on error; the clamp keeps it
    // within the 95 characters line can hold.
    length = std::clamp(length, 0, static_cast<int>(sizeof line) - 1);
    err_ << '\r' << std::string_view(line, static_cast<std::size_t>(length))
         << std::string(static_cast<std::size_t>(std::max(progressWidth_ - length, 0)), ' ') << std::flush;
    // Keeps the widest line so far, so that a shorter one is padded over the old text: width 40
    // and length 38 add two spaces.
    progressWidth_ = std::max(progressWidth_, length);
}

std::unique_ptr<FrameOutputs> MakeCaptures(const Options& options, std::ostream& err, bool progress)
{
    return std::make_unique<Captures>(options, err, progress);
}

}  // namespace host
