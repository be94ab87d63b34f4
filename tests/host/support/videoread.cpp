// Video read-back: frames converted to 0x00RRGGBB by libswscale with the stream's own
// colour matrix and range.
#include "videoread.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace hosttest {

namespace {

// Owns all the libav objects of one read, so each early return in ReadVideo frees whatever was
// made by then. The free functions accept members that are still null.
struct Reader {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    ~Reader()
    {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

bool Fail(std::string* error, const std::string& why)
{
    *error = why;
    return false;
}

}  // namespace

bool ReadVideo(const std::string& path, const std::set<std::size_t>& keep, Video* video, std::string* error)
{
    Reader r;
    if (avformat_open_input(&r.format, path.c_str(), nullptr, nullptr) < 0) return Fail(error, "cannot open " + path);
    if (avformat_find_stream_info(r.format, nullptr) < 0) return Fail(error, "no stream info");
    const int index = av_find_best_stream(r.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A second stream, such as audio, counts as a failure too.
    if (index < 0 || r.format->nb_streams != 1) return Fail(error, "not one video stream");
    const AVStream* stream = r.format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return Fail(error, "no decoder");
    r.codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(r.codec, stream->codecpar);
    if (avcodec_open2(r.codec, decoder, nullptr) < 0) return Fail(error, "cannot open the decoder");
    video->codec = decoder->name;
    video->width = stream->codecpar->width;
    video->height = stream->codecpar->height;
    const char* pixels = av_get_pix_fmt_name(static_cast<AVPixelFormat>(stream->codecpar->format));
    video->pixelFormat = pixels ? pixels : "";
    // The container counts in units of AV_TIME_BASE, a millionth of a second: 2500000 becomes 2.5.
    // An unknown duration is negative and becomes 0.
    video->duration = r.format->duration > 0 ? static_cast<double>(r.format->duration) / AV_TIME_BASE : 0;
    const double timeBase = av_q2d(stream->time_base);

    // Drains the frames the decoder has ready. One packet may give none or several, so this runs
    // after each packet and again after the flush; needing more input and reaching the end both
    // count as success.
    auto take = [&]() -> bool {
        for (;;) {
            const int got = avcodec_receive_frame(r.codec, r.frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return Fail(error, "decoding failed");
            // The frame's number is the count of starts before its own is added, so numbering
            // begins at 0 in output order. Numbers in `keep` past the last frame simply add no
            // picture.
            const std::size_t n = video->starts.size();
            video->starts.push_back(static_cast<double>(r.frame->best_effort_timestamp) * timeBase);
            if (!keep.count(n)) continue;
            const auto from = static_cast<AVPixelFormat>(r.frame->format);
            // The context is reused while size and format stay the same and is rebuilt when a
            // frame changes them.
            r.sws = sws_getCachedContext(r.sws, r.frame->width, r.frame->height, from, r.frame->width, r.frame->height,
                                         AV_PIX_FMT_0RGB32, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            if (!r.sws) return Fail(error, "cannot convert");
            // RGB frames need no matrix. For the others, BT.709 frames take that matrix and the
            // rest swscale's default; only a range marked JPEG is read as full range. The output
            // is full range, with brightness 0 and contrast and saturation at 1.0, which is 1 <<
            // 16 in fixed point.
            if (!(av_pix_fmt_desc_get(from)->flags & AV_PIX_FMT_FLAG_RGB)) {
                const int space = r.frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
                const int* coefficients = sws_getCoefficients(space);
                sws_setColorspaceDetails(r.sws, coefficients, r.frame->color_range == AVCOL_RANGE_JPEG, coefficients, 1, 0,
                                         1 << 16, 1 << 16);
            }
            Picture p;
            p.width = r.frame->width;
            p.height = r.frame->height;
            p.pixels.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
            std::uint8_t* planes[1] = {reinterpret_cast<std::uint8_t*>(p.pixels.data())};
            // Rows are packed without padding at four bytes a pixel, matching the layout of
            // `pixels`.
            const int strides[1] = {p.width * 4};
            sws_scale(r.sws, r.frame->data, r.frame->linesize, 0, p.height, planes, strides);
            // The top byte is undefined in this format; clearing it lets pixels compare equal to
            // plain 0x00RRGGBB values.
            for (std::uint32_t& px : p.pixels) px &= 0xFFFFFF;
            video->pictures.push_back(std::move(p));
        }
    };
    while (av_read_frame(r.format, r.packet) >= 0) {
        const bool ours = r.packet->stream_index == index;
        const int sent = ours ? avcodec_send_packet(r.codec, r.packet) : 0;
        // The decoder keeps its own reference to the data, so the packet can be released before
        // the result is checked.
        av_packet_unref(r.packet);
        if (sent < 0) return Fail(error, "bad packet");
        if (!take()) return false;
    }
    // A null packet starts the flush: decoders that reorder frames hold some back, and the last
    // ones would otherwise be lost.
    avcodec_send_packet(r.codec, nullptr);
    return take();
}

}  // namespace hosttest
