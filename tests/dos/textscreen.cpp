// quenz-model-text-screen FILE DATA_DIR: the 4000 bytes of text memory (80x25
// characters and attributes) that the model holds when the program has ended after two
// keys, the first ending the presentation and the second cutting the fade.
#include <cstdio>

#include "native/runtime.h"
#include "pc/machine.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quenz-model-text-screen FILE DATA_DIR\n");
        return 2;
    }
    pc::Machine m;
    rt::Config config;
    config.directory = argv[2];
    m.PushKey(pc::kKeySpace);
    m.PushKey(pc::kKeySpace);
    const int code = rt::Run(m, config, [] { rt::ProgramEntry(); });
    if (code != 0) {
        std::fprintf(stderr, "quenz-model-text-screen: the program ended with %d\n", code);
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    for (std::uint32_t i = 0; i < 4000; ++i) std::fputc(m.vga.ReadText(i), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
