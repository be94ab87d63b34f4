// The FFmpeg recorder: one video stream, encoded as the frames come, packets muxed in
// order. Each packet carries its frame's own duration, so the last frame lasts as long
// as the machine showed it and the file's duration is the run's machine time.
#include "host/capture/ffmpeg.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace host {

namespace {

constexpr AVRational kTimeBase = {1, 1'000'000};  // microseconds
constexpr pc::Time kPicosPerTick = pc::kPicosPerSecond / 1'000'000;
// The rate the encoder plans with (level, rate control); timestamps say the rest.
constexpr AVRational kNominalRate = {70086, 1000};
constexpr int kIoBufferSize = 256 * 1024;

// The quenz pixel, 0x00RRGGBB in a native 32-bit word.
constexpr AVPixelFormat kSourcePixels = AV_PIX_FMT_0RGB32;

// The libraries are opened on the first recording that needs them, not at start-up:
// they and what they load (every codec library of the distribution) would add tens
// of milliseconds and a hundred libraries to every run, window runs included.
#define QUENZ_AVUTIL(F) \
    F(av_dict_free) \
    F(av_dict_parse_string) \
    F(av_frame_alloc) \
    F(av_frame_free) \
    F(av_frame_get_buffer) \
    F(av_frame_make_writable) \
    F(av_free) \
    F(av_freep) \
    F(av_get_pix_fmt) \
    F(av_image_copy_plane) \
    F(av_log_set_callback) \
    F(av_malloc) \
    F(av_pix_fmt_desc_get) \
    F(av_strerror) \
    F(av_opt_set_int)
#define QUENZ_AVCODEC(F) \
    F(av_packet_alloc) \
    F(av_packet_free) \
    F(av_packet_rescale_ts) \
    F(avcodec_alloc_context3) \
    F(avcodec_find_encoder_by_name) \
    F(avcodec_free_context) \
    F(avcodec_open2) \
    F(avcodec_parameters_from_context) \
    F(avcodec_receive_packet) \
    F(avcodec_send_frame)
#define QUENZ_AVFORMAT(F) \
    F(av_guess_format) \
    F(av_interleaved_write_frame) \
    F(av_write_trailer) \
    F(avformat_alloc_output_context2) \
    F(avformat_free_context) \
    F(avformat_new_stream) \
    F(avformat_write_header) \
    F(avio_alloc_context) \
    F(avio_context_free) \
    F(avio_flush)
#define QUENZ_SWSCALE(F) \
    F(sws_alloc_context) \
    F(sws_init_context) \
    F(sws_scale_frame) \
    F(sws_getCoefficients) \
    F(sws_setColorspaceDetails) \
    F(sws_freeContext)

#define QUENZ_POINTER(name) decltype(&::name) name = nullptr;
struct Libav {
    QUENZ_AVUTIL(QUENZ_POINTER)
    QUENZ_AVCODEC(QUENZ_POINTER)
    QUENZ_AVFORMAT(QUENZ_POINTER)
    QUENZ_SWSCALE(QUENZ_POINTER)
};
#undef QUENZ_POINTER

Libav gAv;

// The libraries' own messages, held back from standard error (they would break the
// one-line errors) and kept for the line that says why something failed: the last
// error, and whether any said memory ran out.
struct LibraryLog {
    std::mutex mutex;
    std::string lastError;
    bool outOfMemory = false;
};
LibraryLog gLog;

void HoldBack(void*, int level, const char* format, va_list args)
{
    if (level > AV_LOG_ERROR) return;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    const std::lock_guard lock(gLog.mutex);
    gLog.lastError = line;
    // libavutil's "Cannot allocate memory", libvpx's "Memory allocation error", x264's
    // "malloc of size N failed".
    for (const char* sign : {"alloc", "emory"})
        if (line.find(sign) != std::string::npos) gLog.outOfMemory = true;
}

// Why the libraries could not be used, or "" once they are.
std::string gLoadProblem;

// Opens the four libraries by their sonames and finds every function; false when one
// is missing, as on a machine without them, with the reason in gLoadProblem.
bool LoadLibav()
{
    static const bool loaded = [] {
        void* util = nullptr;
        void* codec = nullptr;
        void* format = nullptr;
        void* scale = nullptr;
        const std::pair<void**, const char*> libraries[] = {
            {&util, "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)},
            {&codec, "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)},
            {&format, "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)},
            {&scale, "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR)},
        };
        for (const auto& [handle, name] : libraries) {
            *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (*handle) continue;
            // dlerror's reason mostly begins with the name already.
            const char* why = dlerror();
            std::string reason = why ? why : "not found";
            const std::string prefix = std::string(name) + ": ";
            if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
            gLoadProblem = std::string("FFmpeg's ") + name + " cannot be loaded: " + reason;
            return false;
        }
        Libav av;
        bool all = true;
#define QUENZ_FIND(library, name) \
    av.name = reinterpret_cast<decltype(av.name)>(dlsym(library, #name)); \
    if (!av.name && all) gLoadProblem = std::string("FFmpeg's libraries lack ") + #name; \
    all = all && av.name != nullptr;
#define QUENZ_FIND_UTIL(name) QUENZ_FIND(util, name)
#define QUENZ_FIND_CODEC(name) QUENZ_FIND(codec, name)
#define QUENZ_FIND_FORMAT(name) QUENZ_FIND(format, name)
#define QUENZ_FIND_SCALE(name) QUENZ_FIND(scale, name)
        QUENZ_AVUTIL(QUENZ_FIND_UTIL)
        QUENZ_AVCODEC(QUENZ_FIND_CODEC)
        QUENZ_AVFORMAT(QUENZ_FIND_FORMAT)
        QUENZ_SWSCALE(QUENZ_FIND_SCALE)
#undef QUENZ_FIND_SCALE
#undef QUENZ_FIND_FORMAT
#undef QUENZ_FIND_CODEC
#undef QUENZ_FIND_UTIL
#undef QUENZ_FIND
        if (!all) return false;
        gAv = av;
        gAv.av_log_set_callback(&HoldBack);
        return true;
    }();
    return loaded;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const std::uint8_t*;
#else
using WriteBuffer = std::uint8_t*;
#endif

std::int64_t Ticks(pc::Time t)
{
    return static_cast<std::int64_t>((t + kPicosPerTick / 2) / kPicosPerTick);
}

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    gAv.av_strerror(code, text, sizeof text);
    return text;
}

std::string LibraryFailure(int code)
{
    const std::lock_guard lock(gLog.mutex);
    if (code == AVERROR(ENOMEM) || gLog.outOfMemory) return "out of memory";
    std::string why = AvError(code);
    if (!gLog.lastError.empty()) why += " (" + gLog.lastError + ")";
    return why;
}

// Forgets what the libraries said before, as a recording starts.
void ClearLibraryLog()
{
    const std::lock_guard lock(gLog.mutex);
    gLog.lastError.clear();
    gLog.outOfMemory = false;
}

class VideoRecorder final : public Recorder {
public:
    VideoRecorder(std::FILE* file, FrameSize size) : file_(file), size_(size) {}
    ~VideoRecorder() override
    {
        gAv.sws_freeContext(sws_);
        gAv.av_frame_free(&source_);
        gAv.av_packet_free(&packet_);
        gAv.av_frame_free(&frame_);
        gAv.avcodec_free_context(&codec_);
        if (format_) {
            if (format_->pb) {
                gAv.av_freep(&format_->pb->buffer);
                gAv.avio_context_free(&format_->pb);
            }
            gAv.avformat_free_context(format_);
        }
    }
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    bool Start(const VideoFormat& f, const std::string& filePath, std::string* error)
    {
        const AVCodec* encoder = gAv.avcodec_find_encoder_by_name(f.encoder);
        const AVPixelFormat pixels = f.pixelFormat ? gAv.av_get_pix_fmt(f.pixelFormat) : kSourcePixels;
        if (!encoder || pixels == AV_PIX_FMT_NONE) return Refuse(error, std::string("no encoder ") + f.encoder);
        // As a file: libavformat would take a "name:" at the start for a protocol, which
        // the MP4 muxer's second pass opens by that name.
        const std::string url = "file:" + filePath;
        if (gAv.avformat_alloc_output_context2(&format_, nullptr, f.muxer, url.c_str()) < 0 || !format_)
            return Refuse(error, std::string("no muxer ") + f.muxer);
        auto* buffer = static_cast<std::uint8_t*>(gAv.av_malloc(kIoBufferSize));
        if (!buffer) return Refuse(error, "out of memory");
        format_->pb = gAv.avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &VideoRecorder::Write,
                                         &VideoRecorder::Seek);
        if (!format_->pb) {
            gAv.av_free(buffer);
            return Refuse(error, "out of memory");
        }
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;

        codec_ = gAv.avcodec_alloc_context3(encoder);
        if (!codec_) return Refuse(error, "out of memory");
        codec_->width = size_.width;
        codec_->height = size_.height;
        codec_->pix_fmt = pixels;
        codec_->time_base = kTimeBase;
        codec_->framerate = kNominalRate;
        codec_->sample_aspect_ratio = {1, 1};
        codec_->thread_count = 0;  // as many as the encoder finds useful
        const bool rgb = (gAv.av_pix_fmt_desc_get(pixels)->flags & AV_PIX_FMT_FLAG_RGB) != 0;
        if (rgb) {
            codec_->colorspace = AVCOL_SPC_RGB;
            codec_->color_range = AVCOL_RANGE_JPEG;
        } else {
            // The frames are sRGB; players take HD video as BT.709, so it is said and done.
            codec_->colorspace = AVCOL_SPC_BT709;
            codec_->color_primaries = AVCOL_PRI_BT709;
            codec_->color_trc = AVCOL_TRC_BT709;
            codec_->color_range = AVCOL_RANGE_MPEG;
        }
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        gAv.av_dict_parse_string(&options, f.codecOptions, "=", ":", 0);
        const int opened = gAv.avcodec_open2(codec_, encoder, &options);
        gAv.av_dict_free(&options);
        if (opened < 0) {
            // x264 says nothing through libavutil when its buffers or threads cannot be
            // had (a failed allocation it prints itself): with settings that are always
            // the same, a silent failure to start is that.
            const bool silent = opened == AVERROR_EXTERNAL && [] {
                const std::lock_guard lock(gLog.mutex);
                return gLog.lastError.empty();
            }();
            const std::string why = silent ? "out of memory" : LibraryFailure(opened);
            return Refuse(error, why == "out of memory" ? why : std::string("cannot start ") + f.encoder + ": " + why);
        }

        stream_ = gAv.avformat_new_stream(format_, nullptr);
        if (!stream_ || gAv.avcodec_parameters_from_context(stream_->codecpar, codec_) < 0)
            return Refuse(error, "out of memory");
        stream_->time_base = kTimeBase;
        stream_->avg_frame_rate = kNominalRate;

        frame_ = gAv.av_frame_alloc();
        packet_ = gAv.av_packet_alloc();
        if (!frame_ || !packet_) return Refuse(error, "out of memory");
        frame_->format = pixels;
        frame_->width = size_.width;
        frame_->height = size_.height;
        if (gAv.av_frame_get_buffer(frame_, 0) < 0) return Refuse(error, "out of memory");
        if (pixels != kSourcePixels) {
            // Converted in slices on several threads: one thread alone does not keep up
            // with the encoder at 1440x1080.
            source_ = gAv.av_frame_alloc();
            sws_ = gAv.sws_alloc_context();
            if (!source_ || !sws_) return Refuse(error, "out of memory");
            source_->format = kSourcePixels;
            source_->width = size_.width;
            source_->height = size_.height;
            const std::pair<const char*, std::int64_t> settings[] = {
                {"srcw", size_.width}, {"srch", size_.height}, {"src_format", kSourcePixels},
                {"dstw", size_.width}, {"dsth", size_.height}, {"dst_format", pixels},
                {"sws_flags", SWS_BILINEAR}, {"threads", 0},
            };
            for (const auto& [name, value] : settings) gAv.av_opt_set_int(sws_, name, value, 0);
            if (gAv.sws_init_context(sws_, nullptr, nullptr) < 0)
                return Refuse(error, "cannot convert to " + std::string(f.pixelFormat));
            if (!rgb) {
                const int* coefficients = gAv.sws_getCoefficients(SWS_CS_ITU709);
                gAv.sws_setColorspaceDetails(sws_, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
            }
        }

        gAv.av_dict_parse_string(&options, f.muxerOptions, "=", ":", 0);
        const int header = gAv.avformat_write_header(format_, &options);
        gAv.av_dict_free(&options);
        if (header < 0) return Refuse(error, writeErrno_ != 0 ? Reason() : LibraryFailure(header));
        return true;
    }

    bool AddFrame(const std::uint32_t* pixels, pc::Time start, pc::Time end) override
    {
        if (failed_) return false;
        if (gAv.av_frame_make_writable(frame_) < 0) return Fail(AVERROR(ENOMEM));
        const int stride = size_.width * 4;
        if (sws_) {
            source_->data[0] = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(pixels));
            source_->linesize[0] = stride;
            const int converted = gAv.sws_scale_frame(sws_, frame_, source_);
            if (converted < 0) return Fail(converted);
        } else {
            gAv.av_image_copy_plane(frame_->data[0], frame_->linesize[0], reinterpret_cast<const std::uint8_t*>(pixels),
                                stride, stride, size_.height);
        }
        const std::int64_t pts = Ticks(start);
        // Two frames within one tick of each other cannot happen at 70 Hz, but a
        // muxer refuses equal timestamps, so the order is kept whatever happens.
        frame_->pts = std::max(pts, lastPts_ + 1);
        lastPts_ = frame_->pts;
        durations_[frame_->pts] = std::max<std::int64_t>(Ticks(end) - Ticks(start), 1);
        const int sent = gAv.avcodec_send_frame(codec_, frame_);
        if (sent < 0) return Fail(sent);
        return Drain();
    }

    bool Finish() override
    {
        if (failed_) return false;
        const int sent = gAv.avcodec_send_frame(codec_, nullptr);
        if (sent < 0) return Fail(sent);
        if (!Drain()) return false;
        const int trailer = gAv.av_write_trailer(format_);
        if (trailer < 0) return Fail(trailer);
        gAv.avio_flush(format_->pb);
        if (format_->pb->error < 0) return Fail(format_->pb->error);
        return true;
    }

    std::string Reason() const override
    {
        if (writeErrno_ != 0) return std::strerror(writeErrno_);
        return reason_;
    }

private:
    bool Refuse(std::string* error, const std::string& why)
    {
        *error = why;
        return false;
    }

    bool Fail(int code)
    {
        failed_ = true;
        if (reason_.empty()) reason_ = LibraryFailure(code);
        return false;
    }

    // Muxes the packets the encoder has ready.
    bool Drain()
    {
        for (;;) {
            const int got = gAv.avcodec_receive_packet(codec_, packet_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return Fail(got);
            const auto duration = durations_.find(packet_->pts);
            if (duration != durations_.end()) {
                packet_->duration = duration->second;
                durations_.erase(duration);
            }
            packet_->stream_index = stream_->index;
            gAv.av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            const int written = gAv.av_interleaved_write_frame(format_, packet_);
            if (written < 0) return Fail(written);
        }
    }

    static int Write(void* opaque, WriteBuffer data, int size)
    {
        auto* self = static_cast<VideoRecorder*>(opaque);
        if (std::fwrite(data, 1, static_cast<std::size_t>(size), self->file_) != static_cast<std::size_t>(size)) {
            if (self->writeErrno_ == 0) self->writeErrno_ = errno != 0 ? errno : EIO;
            return AVERROR(self->writeErrno_);
        }
        return size;
    }

    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* self = static_cast<VideoRecorder*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            if (std::fflush(self->file_) != 0 || fstat(fileno(self->file_), &st) != 0) return AVERROR(errno);
            return st.st_size;
        }
        whence &= ~AVSEEK_FORCE;
        if (fseeko(self->file_, static_cast<off_t>(offset), whence) != 0) return AVERROR(errno);
        return ftello(self->file_);
    }

    std::FILE* file_;
    FrameSize size_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    AVFrame* source_ = nullptr;  // the pixels being converted, not owned
    std::map<std::int64_t, std::int64_t> durations_;  // by pts, of frames still in the encoder
    std::int64_t lastPts_ = -1;
    bool failed_ = false;
    int writeErrno_ = 0;
    std::string reason_;
};

}  // namespace

std::string VideoLibrariesProblem()
{
    return LoadLibav() ? std::string() : gLoadProblem;
}

bool VideoFormatAvailable(const VideoFormat& format)
{
    return LoadLibav() && gAv.avcodec_find_encoder_by_name(format.encoder) != nullptr &&
           gAv.av_guess_format(format.muxer, nullptr, nullptr) != nullptr;
}

std::unique_ptr<Recorder> OpenVideoRecorder(const VideoFormat& format, std::FILE* file, const std::string& filePath,
                                            FrameSize size, std::string* error)
{
    if (!LoadLibav()) {
        *error = gLoadProblem;
        return nullptr;
    }
    ClearLibraryLog();
    // The FILE* is written through libavformat's own buffer, and a muxer may read the
    // file back by name before the end.
    std::setvbuf(file, nullptr, _IONBF, 0);
    auto recorder = std::make_unique<VideoRecorder>(file, size);
    if (!recorder->Start(format, filePath, error)) return nullptr;
    return recorder;
}

}  // namespace host
