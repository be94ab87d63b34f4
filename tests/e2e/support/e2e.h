// Whole runs of quenz in this process, headless, and what they leave behind.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/session.h"
#include "native/runtime.h"

namespace e2e {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs quenz with `args` (the data directory is added unless given) and the real program.
RunResult Quenz(std::vector<std::string> args);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

bool ReadPng(const std::string& path, Image* image);
std::string ReadFile(const std::string& path);
std::string TempPath(const std::string& name);
// FNV-1a over the pixels, as 16 hex digits.
std::string Hash(const Image& image);
// FNV-1a over whole pixels: a cheap key for frames compared in-process.
std::uint64_t HashPixels(const std::vector<std::uint32_t>& pixels);

// Where `actual` differs from `expected`, for a person to look at: the sizes when they
// differ, else the number of pixels that differ, the first few with both colours and
// the box around them all; empty when the two are the same.
std::string Difference(const Image& expected, const Image& actual);

// The whole command's session with a scripted front end `Front`, made when the session
// opens its screen, and its console kept: for the tests that drive a run as a viewer.
template <class Front>
struct ScriptedSession {
    Front* front = nullptr;
    std::ostringstream out;
    std::ostringstream err;
    host::Launch launch;
    host::Session session;

    ScriptedSession()
    {
        launch.entry = [] { rt::ProgramEntry(); };
        launch.openScreen = [this](const host::Options&, std::string*) {
            auto made = std::make_unique<Front>();
            front = made.get();
            return made;
        };
        launch.console.out = &out;
        launch.console.err = &err;
    }
    ScriptedSession(const ScriptedSession&) = delete;
    ScriptedSession& operator=(const ScriptedSession&) = delete;

    // Starts with the data directory of this build before `args`.
    bool Start(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--dir", QUENZ_BINARY_DIR});
        return session.Start(args, launch);
    }
};

}  // namespace e2e
