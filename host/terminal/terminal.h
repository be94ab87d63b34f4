// The terminal front end: the presentation drawn on the terminal that standard output
// is, in the alternate screen with the cursor hidden, keys read raw from standard
// input. The terminal is put back as it was (normal screen, cursor, attributes, the
// line settings) when the run ends, on a signal that ends it, on a crash signal, and
// while the job is stopped (Ctrl+Z); a resize redraws at the new size.
#pragma once

#include <memory>
#include <string>

#include "host/screen.h"

namespace host {

// Opens the terminal front end, or returns null with `error` set when standard output
// is not a terminal.
std::unique_ptr<Screen> OpenTerminal(const Options& options, std::string* error);

}  // namespace host
