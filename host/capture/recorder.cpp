// The recording formats by extension, and the animated PNG as a recorder.
//
// Encoder settings: H.264 at CRF 20 without macroblock trees shows the scaled pixel
// art without visible artefacts (as close to the frames as CRF 18 with them, in larger
// files), at the "faster" preset. Its memory is bounded: every frame x264 looks ahead
// holds about 3.5 bytes a pixel (5.5 MB at 1440x1080, 39 MB at 3840x2880), and each
// frame thread more, so it looks 8 frames ahead (enough for its B-frame choice, the
// trees being off) and runs on 8 slice threads instead of a frame thread per core.
// x264 is told the frames come at the nominal 70.086 Hz ("force-cfr"), which the
// stream then states where it would state the microsecond time base as its rate,
// while the timestamps stay the machine's own. MP4 puts its index first, so players
// start before the whole file is in. VP9 at CRF 24 in constant-quality mode, speed 4
// with row threads, looking 8 frames ahead for its alternate references (25 by
// default). FFV1 level 3 in slices, so it encodes on several threads, of the frames'
// own RGB words; its encoder reserves a worst-case packet of about 160 bytes a pixel.
// --record-fast: x264's "veryfast" preset, VP9's real-time mode at its top speed.
#include "host/capture/recorder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/capture/ffmpeg.h"
#include "host/capture/png.h"

namespace host {

namespace {

#define QUENZ_X264 "crf=20:mbtree=0:rc-lookahead=8:thread_type=slice:threads=8:x264-params=force-cfr=1"
#define QUENZ_VP9 "crf=24:b=0:row-mt=1:lag-in-frames=8"
constexpr VideoFormat kMp4 = {"mp4", "libx264", "yuv420p", "preset=faster:" QUENZ_X264, "movflags=+faststart"};
constexpr VideoFormat kMp4Fast = {"mp4", "libx264", "yuv420p", "preset=veryfast:" QUENZ_X264, "movflags=+faststart"};
constexpr VideoFormat kWebm = {"webm", "libvpx-vp9", "yuv420p", "deadline=good:cpu-used=4:" QUENZ_VP9, ""};
constexpr VideoFormat kWebmFast = {"webm", "libvpx-vp9", "yuv420p", "deadline=realtime:cpu-used=8:" QUENZ_VP9, ""};
constexpr VideoFormat kMkv = {"matroska", "ffv1", nullptr, "level=3:slices=4:slicecrc=1", ""};
#undef QUENZ_VP9
#undef QUENZ_X264

constexpr FrameSize kVideoSize = {1440, 1080};
constexpr FrameSize kApngSize = {640, 480};

struct Format {
    const char* extension;
    FrameSize size;
    const VideoFormat* video;  // null: the animated PNG writer
    const VideoFormat* fast;   // --record-fast's settings
};

constexpr Format kFormats[] = {
    {".mp4", kVideoSize, &kMp4, &kMp4Fast},
    {".webm", kVideoSize, &kWebm, &kWebmFast},
    {".mkv", kVideoSize, &kMkv, &kMkv},
    {".png", kApngSize, nullptr, nullptr},
    {".apng", kApngSize, nullptr, nullptr},
};

bool Available(const Format& f)
{
    return !f.video || VideoFormatAvailable(*f.video);
}

const Format* FormatFor(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Format& f : kFormats)
        if (extension == f.extension) return &f;
    return nullptr;
}

// Frame delays in whole 1/10000 s from the machine's clock, so they add up to its time.
class ApngRecorder final : public Recorder {
public:
    bool Begin(std::FILE* file, FrameSize size) { return Written(writer_.Begin(file, size.width, size.height)); }

    bool AddFrame(const std::uint32_t* pixels, pc::Time start, pc::Time end) override
    {
        const pc::Time delay = std::clamp<pc::Time>(Units(end) - Units(start), 1, 0xFFFF);
        return Written(writer_.AddFrame(pixels, static_cast<std::uint16_t>(delay)));
    }
    bool Finish() override { return Written(writer_.Finish()); }
    std::string Reason() const override { return errno_ != 0 ? std::strerror(errno_) : std::string(); }

private:
    // A failed write leaves its reason in errno.
    bool Written(bool ok)
    {
        if (!ok && errno_ == 0) errno_ = errno;
        return ok;
    }

    static pc::Time Units(pc::Time t)
    {
        constexpr pc::Time kPicosPerUnit = pc::kPicosPerSecond / kDelayUnitsPerSecond;
        return (t + kPicosPerUnit / 2) / kPicosPerUnit;
    }

    ApngWriter writer_;
    int errno_ = 0;
};

}  // namespace

bool RecordFormatFor(const std::string& path, FrameSize* defaultSize, std::string* error)
{
    // ".mp4" alone would be a hidden file of that name, not a recording anyone finds.
    const std::size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    if (path.rfind('.') == nameStart) {
        *error = "cannot record " + path + ": the name is only an extension (such as run" + path.substr(nameStart) + ")";
        return false;
    }
    const Format* f = FormatFor(path);
    if (f && Available(*f)) {
        *defaultSize = f->size;
        return true;
    }
    std::vector<const char*> working;
    for (const Format& g : kFormats)
        if (Available(g)) working.push_back(g.extension);
    std::string list;
    for (std::size_t i = 0; i < working.size(); ++i)
        list += std::string(i == 0 ? "" : (i + 1 == working.size() ? " or " : ", ")) + working[i];
    if (f && f->video) {
        if (const std::string problem = VideoLibrariesProblem(); !problem.empty()) {
            *error = "cannot record " + path + ": " + problem;
            return false;
        }
    }
    *error = "cannot record " + path + (f ? ": this build cannot write " + std::string(f->extension) : "") +
             " (the file name must end in " + list + ")";
    return false;
}

std::unique_ptr<Recorder> OpenRecorder(const std::string& path, std::FILE* file, const std::string& filePath,
                                       FrameSize size, bool fast, std::string* error)
{
    const Format* f = FormatFor(path);
    if (!f || !Available(*f)) {
        FrameSize unused;
        RecordFormatFor(path, &unused, error);
        return nullptr;
    }
    if (f->video) return OpenVideoRecorder(fast ? *f->fast : *f->video, file, filePath, size, error);
    auto apng = std::make_unique<ApngRecorder>();
    if (!apng->Begin(file, size)) {
        *error = apng->Reason();  // the caller names the file
        return nullptr;
    }
    return apng;
}

}  // namespace host
