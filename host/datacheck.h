// Whether the program's folder holds its data: quenz.dat with a title_picture entry
// the program can show. The program itself ignores its load statuses and shows a
// black picture without it, so the host says so before the run.
#pragma once

#include <string>

namespace host {

enum class DataState {
    Usable,
    Missing,  // no readable quenz.dat, or no title_picture entry the program finds
    Corrupt,  // an entry the program reads, but not a 320x200 256-colour PCX
};

struct DataCheck {
    DataState state = DataState::Usable;
    std::string what;  // what is wrong, naming the file: "no readable quenz.dat in DIR"
    // Corrupt: the palette the program reads from the entry's end has a colour, so the
    // frames show its bytes as a picture rather than black.
    bool pictureShows = false;
};

DataCheck CheckData(const std::string& dir);

// Where the data comes from, for the line that reports a problem.
inline constexpr char kDataHelp[] =
    "make builds it as build/quenz.dat, the package installs it, and quenz-pack packs a picture of your own";

}  // namespace host
