// The bytes a terminal sends for keys, as BIOS key words: printable keys, Enter, Tab,
// Backspace and Esc as themselves; cursor and function keys as xterm, VT220, rxvt and
// the Linux console send them (CSI and SS3 sequences, modifiers ignored). Keys the
// keyboard buffer has no name for are dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host::terminal {

class KeyDecoder {
public:
    // Decodes `bytes` after what was held back, appending key words to `keys`. A
    // sequence cut off at the end (as a lone Esc is, until more bytes or none come) is
    // held back for the next call.
    void Feed(std::string_view bytes, std::vector<std::uint16_t>* keys);
    // No more bytes came: a held-back Esc is the Esc key, a cut-off sequence is dropped.
    void Expire(std::vector<std::uint16_t>* keys);
    bool Holding() const { return !held_.empty(); }

private:
    std::string held_;
};

}  // namespace host::terminal
