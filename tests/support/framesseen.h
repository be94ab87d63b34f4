// Every frame a machine ends, as the tests of batched accesses compare two runs: its
// number, the time it ended and a hash of its image (0 without one).
#pragma once

#include <cstdint>
#include <vector>

#include "pc/machine.h"

namespace testframes {

struct FrameSeen {
    std::uint64_t frame = 0;
    pc::Time time = 0;
    std::uint64_t imageHash = 0;
    friend bool operator==(const FrameSeen&, const FrameSeen&) = default;
};

class FramesSeen final : public pc::FrameSink {
public:
    explicit FramesSeen(std::vector<FrameSeen>& frames) : frames_(frames) {}
    void FrameEnded(pc::Machine& machine, std::uint64_t frame, const pc::FrameImage* image) override
    {
        std::uint64_t hash = 14695981039346656037ull;
        if (image)
            for (const std::uint32_t p : image->pixels) hash = (hash ^ p) * 1099511628211ull;
        frames_.push_back(FrameSeen{frame, machine.Now(), hash});
    }

private:
    std::vector<FrameSeen>& frames_;
};

}  // namespace testframes
