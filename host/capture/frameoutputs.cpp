// The run's outputs in the native build: the captures, as they are.
#include "host/outputs.h"

#include "host/capture/captures.h"

namespace host {

namespace {

// Hands the run's calls on to one Captures held by value, so the shots, the recording and their
// state live as long as this object. It keeps no other state, and results come back unchanged.
class CaptureOutputs final : public FrameOutputs {
public:
    CaptureOutputs(const Options& options, std::ostream& err, bool progress) : captures_(options, err, progress) {}
    bool Open(std::string* error) override { return captures_.Open(error); }
    bool WantsEveryImage() const override { return captures_.WantsEveryImage(); }
    bool ShotWanted(std::uint64_t frame) const override { return captures_.ShotWanted(frame); }
    bool FrameEnded(pc::Time now, std::uint64_t frame, const pc::FrameImage* image) override
    {
        return captures_.FrameEnded(now, frame, image);
    }
    bool Finish(std::ostream& err) override { return captures_.Finish(err); }
    void ClearProgress() override { captures_.ClearProgress(); }

private:
    Captures captures_;
};

}  // namespace

// The result keeps references to options and err through its Captures, so both must outlive it.
std::unique_ptr<FrameOutputs> MakeFrameOutputs(const Options& options, std::ostream& err, bool progress)
{
    return std::make_unique<CaptureOutputs>(options, err, progress);
}

}  // namespace host
