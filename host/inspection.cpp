#include "host/inspection.h"

#include "host/shown.h"

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

class Json {
public:
    void Key(const char* name)
    {
        Separate();
        text_ += '"';
        text_ += name;
        text_ += "\":";
        fresh_ = true;
    }
    void Number(double v)
    {
        Separate();
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        text_ += buffer;
    }
    void Number(std::uint64_t v)
    {
        Separate();
        text_ += std::to_string(v);
    }
    void Bool(bool v)
    {
        Separate();
        text_ += v ? "true" : "false";
    }
    void Null()
    {
        Separate();
        text_ += "null";
    }
    void String(const char* s)  // names of our own, nothing to escape
    {
        Separate();
        text_ += '"';
        text_ += s;
        text_ += '"';
    }
    void Open(char c)
    {
        Separate();
        text_ += c;
        fresh_ = true;
    }
    void Close(char c)
    {
        text_ += c;
        fresh_ = false;
    }
    std::string Take() { return std::move(text_); }

private:
    void Separate()
    {
        if (!fresh_) text_ += ',';
        fresh_ = false;
    }
    std::string text_;
    bool fresh_ = true;
};

void Marks(Json& j, const char* name, const std::vector<BeamMark>& marks)
{
    j.Key(name);
    j.Open('[');
    for (const BeamMark& m : marks) {
        j.Open('[');
        j.Number(std::uint64_t{m.line});
        j.Number(std::uint64_t{m.dot});
        j.Number(std::uint64_t{m.value});
        j.Close(']');
    }
    j.Close(']');
}

void Rects(Json& j, const char* name, const std::vector<PageRect>& rects)
{
    j.Key(name);
    j.Open('[');
    for (const PageRect& r : rects) {
        j.Open('[');
        for (const int v : {int{r.page}, r.x0, r.y0, r.x1, r.y1}) j.Number(static_cast<std::uint64_t>(v));
        j.Close(']');
    }
    j.Close(']');
}

void Events(Json& j, const char* name, const pc::FrameEvents& frame)
{
    j.Key(name);
    j.Open('[');
    for (const pc::DeviceEvent& e : frame.events) {
        if (e.kind == pc::EventKind::PortWrite) continue;  // its decoded events stand for it
        j.Open('[');
        for (const std::uint64_t v : {std::uint64_t{static_cast<std::uint8_t>(e.kind)}, std::uint64_t{e.line},
                                      std::uint64_t{e.dot}, std::uint64_t{e.endLine}, std::uint64_t{e.endDot},
                                      std::uint64_t{e.value}, std::uint64_t{e.index}, std::uint64_t{e.port}})
            j.Number(v);
        j.Number(static_cast<double>(e.time - std::min(e.time, frame.start)) / 1e9);
        j.Close(']');
    }
    j.Close(']');
}

double Milliseconds(pc::Time t)
{
    return static_cast<double>(t) / 1e9;
}

}  // namespace

std::string InspectionJson(const FrameInspection& f, const pc::Frame& shown, const pc::EventLog& log,
                           const StopPoint* stop, const Breaks& breaks)
{
    Json j;
    j.Open('{');
    j.Key("frame");
    j.Number(f.frame);
    j.Key("startMs");
    j.Number(Milliseconds(f.start));
    j.Key("nowMs");
    j.Number(Milliseconds(f.now));
    j.Key("lines");
    j.Number(std::uint64_t{f.timing.linesPerFrame});
    j.Key("displayLines");
    j.Number(std::uint64_t{f.timing.displayLines});
    j.Key("retraceStart");
    j.Number(std::uint64_t{f.timing.retraceStart});
    j.Key("retraceEnd");
    j.Number(std::uint64_t{f.timing.retraceEnd});
    j.Key("dotClockHz");
    j.Number(f.timing.dotClockHz);
    j.Key("dotsPerLine");
    j.Number(std::uint64_t{f.timing.DotsPerLine()});
    j.Key("text");
    j.Bool(f.text);
    j.Key("scanned");
    const bool scanned = shown.number == f.frame && HasScan(shown);
    j.Bool(scanned);
    const pc::FrameEvents& events = stop ? log.Current() : log.Ended();
    const pc::FrameEvents& before = stop ? log.Ended() : log.BeforeEnded();
    Events(j, "events", events);
    j.Key("eventsFrame");
    j.Number(events.frame);
    Events(j, "eventsBefore", before);
    j.Key("eventsBeforeFrame");
    j.Number(before.frame);
    j.Key("stop");
    if (stop) {
        j.Open('{');
        j.Key("words");
        j.String(StopWords(*stop).c_str());
        j.Key("line");
        j.Number(std::uint64_t{stop->MarkLine()});
        j.Key("dot");
        j.Number(std::uint64_t{stop->MarkDot()});
        j.Key("frame");
        j.Number(stop->frame);
        j.Key("beamDot");
        j.Number(std::uint64_t{stop->beam.dot});
        j.Key("linesSoFar");
        j.Number(std::uint64_t{f.linesSoFar});
        j.Key("rowsSoFar");
        j.Number(std::uint64_t{f.rowsSoFar});
        if (!f.text) {
            j.Key("onScreen");
            j.String(OnScreenAtStopWords(f).c_str());
            j.Key("memory");
            j.String(MemoryAtStopWords(f).c_str());
        }
        j.Close('}');
    } else {
        j.Null();
    }
    j.Key("breaks");
    j.Open('{');
    j.Key("on");
    j.Number(std::uint64_t{breaks.on});
    j.Key("dacEntry");
    j.Number(std::uint64_t{breaks.dacEntry});
    j.Key("line");
    j.Number(std::uint64_t{breaks.line});
    j.Key("plane");
    j.Number(std::uint64_t{breaks.plane});
    j.Key("offset");
    j.Number(std::uint64_t{breaks.offset});
    j.Close('}');
    j.Key("redrawMs");
    j.Number(std::uint64_t{kInspectorRedrawMs});
    j.Key("breakKinds");
    j.Open('[');
    for (const BreakKind& k : kBreakKinds) {
        j.Open('[');
        j.Number(std::uint64_t{k.bit});
        j.String(k.name);
        j.String(k.what);
        j.Close(']');
    }
    j.Close(']');
    j.Key("scanlinesPerRow");
    j.Number(std::uint64_t{f.timing.scanlinesPerRow});
    j.Key("dacRows");
    j.Open('[');
    if (scanned)
        for (const pc::ScannedDac& d : shown.scanned.dacs) j.Number(std::uint64_t{d.row});
    j.Close(']');
    Marks(j, "timerRaised", f.timerRaised);
    Marks(j, "timerEntered", f.timerEntered);
    Marks(j, "timerRearmed", f.timerRearmed);
    Marks(j, "startWritten", f.startWritten);
    Marks(j, "startLatched", f.startLatched);
    j.Key("drawing");
    j.Open('[');
    for (const BeamSpan& s : f.drawing) {
        j.Open('[');
        j.Number(std::uint64_t{s.firstLine});
        j.Number(std::uint64_t{s.lastLine});
        j.Bool(s.beganBefore);
        j.Bool(s.endsAfter);
        j.Bool(s.goesOn);
        j.Number(std::uint64_t{s.page});
        j.Close(']');
    }
    j.Close(']');
    j.Key("pages");
    j.Open('[');
    for (const std::uint16_t p : layout::Pages) j.Number(std::uint64_t{p});
    j.Close(']');
    j.Key("shownPage");
    j.Number(std::uint64_t{f.shownPage});
    j.Key("drawnPage");
    if (f.drawnPage) j.Number(std::uint64_t{*f.drawnPage});
    else j.Null();
    Rects(j, "restored", f.restored);
    Rects(j, "balls", f.balls);
    j.Key("ramps");
    j.Open('[');
    for (const std::uint8_t r : layout::BallRamps) j.Number(std::uint64_t{r});
    j.Close(']');
    j.Key("rampLength");
    j.Number(std::uint64_t{layout::BallRampLevels});
    j.Key("dac");
    j.Open('[');
    for (const auto& entry : f.dac)
        for (const std::uint8_t c : entry) j.Number(std::uint64_t{c});
    j.Close(']');
    j.Key("textDacIndex");
    j.Number(std::uint64_t{f.textDacIndex});
    j.Key("strip");
    j.Open('[');
    for (const std::uint32_t rgb : f.textColourByLine) j.Number(std::uint64_t{rgb});
    j.Close(']');
    j.Key("irqsRaised");
    j.Number(f.irqsRaised);
    j.Key("handlerEntries");
    j.Number(f.handlerEntries);
    j.Key("rearms");
    j.Number(f.rearms);
    j.Key("startWrites");
    j.Number(f.startWrites);
    j.Key("keys");
    j.Open('[');
    for (const std::uint16_t k : f.keys) j.Number(std::uint64_t{k});
    j.Close(']');
    j.Key("cpu");
    j.String(pc::CpuModelName(f.cpu));
    j.Key("portAccessNs");
    j.Number(static_cast<double>(f.cost.portAccess) / 1e3);
    j.Key("memoryAccessNs");
    j.Number(static_cast<double>(f.cost.memoryAccess) / 1e3);
    j.Key("serviceCallNs");
    j.Number(static_cast<double>(f.cost.serviceCall) / 1e3);
    j.Close('}');
    return j.Take();
}

}  // namespace host
