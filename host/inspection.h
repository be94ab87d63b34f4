// The inspector's reading of a frame as JSON, for the web page's view of it (the page
// draws the pages' images from the module's memory; everything else comes from here).
#pragma once

#include <string>

#include "host/breaks.h"
#include "host/inspector/reading.h"
#include "pc/events.h"
#include "pc/vga.h"

namespace host {

// One object: the frame and its timing; the beam's marks as [line, dot, value] and the
// drawing spans as [first, last, beganBefore, endsAfter, goesOn, page]; the pages and their boxes as
// [page, x0, y0, x1, y1]; the DAC as 768 values 0-63; the text colour of each scanline
// as 0xRRGGBB; the counters. With the frame on show as its beam read it (host/shown.h):
// "scanned", and the rows from which the DAC it was scanned with changed. With the
// device events of the frame and of the one before (pc/events.h) as "events" and
// "eventsBefore": each [kind (EventKind's number), line, dot, end line, end dot, value,
// index, port, ms into its frame], their frames as "eventsFrame" and "eventsBeforeFrame".
// At a stop inside the next frame (host/breaks.h) `f` is that frame so far (its
// soFar), "events" are its events so far and "eventsBefore" the frame's that ended, and
// "stop" is {words, line, dot (its mark on the raster: StopPoint::MarkLine), frame, beamDot, linesSoFar, rowsSoFar} (else null; in graphics
// with "onScreen" and "memory", the titles of the two pictures then); "breaks" is {on, dacEntry, line, plane, offset}, "breakKinds" each
// [bit, name, words]; "redrawMs" how often the page draws one while the run goes on.
std::string InspectionJson(const FrameInspection& f, const pc::Frame& shown, const pc::EventLog& log,
                           const StopPoint* stop = nullptr, const Breaks& breaks = {});

}  // namespace host
