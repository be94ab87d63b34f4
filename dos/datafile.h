// Where QUENZ.DAT is found on DOS: in the current directory when it holds an archive
// with a title picture the program can show, else beside QUENZ.EXE (whose path DOS 3
// and later put after the environment). The run time opens plain file names there.
#pragma once

namespace dos {

// Looks in both places; `directory` receives where plain names are to be opened ("" for
// the current directory, else the EXE's directory ending in a backslash).
void FindData(char* directory, unsigned size);
// The line for the end of a normal run when neither place holds usable data, else null.
const char* DataNote();

}  // namespace dos
