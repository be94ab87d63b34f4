// One directory for a whole fuzzing run, removed when the process ends, and one file in
// it kept open and rewritten in place for every input.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

struct Scratch {
    std::string dir;
    std::string file;  // dir + "/" + the name given
    int fd = -1;
    explicit Scratch(const char* name)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenz-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        file = dir + "/" + name;
        fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
    }
    ~Scratch()
    {
        close(fd);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    void Write(const std::uint8_t* data, std::size_t size) const
    {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    }
};

}  // namespace fuzzing
