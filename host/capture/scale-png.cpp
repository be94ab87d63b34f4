// quenz-scale-png IN.png OUT.png WIDTHxHEIGHT: a shot scaled by the window's and the
// recordings' sharp scaler, for the README's pictures. A build tool, not installed.
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/capture/png.h"
#include "host/capture/scaler.h"

int main(int argc, char** argv)
{
    int width = 0;
    int height = 0;
    char end = 0;
    // sscanf must fill exactly two fields: "640x480" does, while "640x480p" also fills the
    // trailing character and is refused. The limit of 16384 a side bounds the output to
    // 268,435,456 pixels.
    if (argc != 4 || std::sscanf(argv[3], "%dx%d%c", &width, &height, &end) != 2 || width <= 0 || height <= 0 ||
        width > 16384 || height > 16384) {
        std::fprintf(stderr, "usage: quenz-scale-png IN.png OUT.png WIDTHxHEIGHT\n");
        return 2;
    }
    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    pc::FrameImage image;
    if (png_image_begin_read_from_file(&in, argv[1])) {
        in.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB words on a little-endian machine
        image.width = static_cast<int>(in.width);
        image.height = static_cast<int>(in.height);
        image.pixels.resize(static_cast<std::size_t>(in.width) * in.height);
        // A width of 0 marks a failed decode, which then shares the error path below with a file
        // that could not be opened.
        if (!png_image_finish_read(&in, nullptr, image.pixels.data(), 0, nullptr)) image.width = 0;
    }
    if (image.width == 0) {
        std::fprintf(stderr, "quenz-scale-png: cannot read %s: %s\n", argv[1], in.message);
        png_image_free(&in);
        return 1;
    }
    // The top byte holds alpha, but FrameImage pixels are 0x00RRGGBB: 0xFF123456 becomes
    // 0x00123456.
    for (std::uint32_t& p : image.pixels) p &= 0xFFFFFF;
    pc::FrameImage out;
    out.width = width;
    out.height = height;
    host::Scaler().Scale(image, width, height, &out.pixels);
    std::FILE* file = std::fopen(argv[2], "wb");
    const bool written = file && host::WritePng(file, out);
    // fclose comes before the test of written, so the file is closed even after a failed write,
    // and an error while flushing on close counts too.
    if (!file || std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "quenz-scale-png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
