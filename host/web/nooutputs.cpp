// The page writes no files: --shot and --record are refused with the other options
// it does not take, so the run's outputs are an empty set.
#include "host/outputs.h"

namespace host {

namespace {

class NoOutputs final : public FrameOutputs {
public:
    bool Open(std::string*) override { return true; }
    bool WantsEveryImage() const override { return false; }
    bool ShotWanted(std::uint64_t) const override { return false; }
    bool FrameEnded(pc::Time, std::uint64_t, const pc::FrameImage*) override { return true; }
    bool Finish(std::ostream&) override { return true; }
    void ClearProgress() override {}
};

}  // namespace

std::unique_ptr<FrameOutputs> MakeFrameOutputs(const Options&, std::ostream&, bool)
{
    return std::make_unique<NoOutputs>();
}

}  // namespace host
