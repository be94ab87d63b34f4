// The port writes a machine makes, read from its event log: for tests that check what
// a piece of the program put on the bus.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/machine.h"

namespace testlog {

struct PortWrite {
    pc::Time time;
    std::uint16_t port;
    std::uint16_t value;
    std::uint8_t width;  // 8 or 16
};

// Attached while on; what was written stays readable after.
class PortLog {
public:
    explicit PortLog(pc::Machine& machine) : machine_(machine) {}
    ~PortLog() { machine_.SetEventLog(nullptr); }
    PortLog(const PortLog&) = delete;
    PortLog& operator=(const PortLog&) = delete;

    void On(bool on)
    {
        if (on && !on_) saved_ = Writes();
        machine_.SetEventLog(on ? &log_ : nullptr);
        on_ = on;
    }
    void Clear()
    {
        saved_.clear();
        if (on_) On(true);
        else log_.Clear();
    }
    std::vector<PortWrite> Writes() const
    {
        std::vector<PortWrite> writes = saved_;
        for (const pc::DeviceEvent& e : log_.Current().events)
            if (e.kind == pc::EventKind::PortWrite)
                writes.push_back(PortWrite{e.time, e.port, static_cast<std::uint16_t>(e.value), e.index});
        return writes;
    }

private:
    pc::Machine& machine_;
    pc::EventLog log_{pc::EventLog::Keep::Whole};
    std::vector<PortWrite> saved_;  // from before the log was attached again
    bool on_ = false;
};

}  // namespace testlog
