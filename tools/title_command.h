// quenz-pack title: a PNG or JPEG as the title picture of a new or existing archive.
#pragma once

namespace tools {

// The form and options, for quenz-pack's --help.
extern const char TitleUsage[];

// Runs `quenz-pack title` with the words after "title". Returns the exit status: 0,
// 1 for bad input (one line on stderr), 2 for a bad command line.
int TitleCommand(int argc, char** argv);

}  // namespace tools
