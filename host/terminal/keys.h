// The bytes a terminal sends for keys, as BIOS key words: printable keys, Enter, Tab,
// Backspace and Esc as themselves; cursor and function keys as xterm, VT220, rxvt and
// the Linux console send them (CSI and SS3 sequences, modifiers ignored). Keys the
// keyboard buffer has no name for are dropped; Ctrl with a control's letter is the
// viewer's control (host/transport.h), never a key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/transport.h"

namespace host::terminal {

class KeyDecoder {
public:
    // Decodes `bytes` after what was held back, appending key words to `keys`. A
    // sequence cut off at the end (as a lone Esc is, until more bytes or none come) is
    // held back for the next call, so the keys are the same however the bytes are
    // split between calls.
    void Feed(std::string_view bytes, std::vector<std::uint16_t>* keys);
    // No more bytes came: a held-back Esc is the Esc key, a cut-off sequence is dropped.
    void Expire(std::vector<std::uint16_t>* keys);
    bool Holding() const { return !held_.empty() || inCsi_; }
    // The viewer's controls typed since the last call (Ctrl and their letter).
    std::vector<Control> TakeControls() { return std::exchange(controls_, {}); }
    // Whether the terminal answered that it has synchronised updates (mode 2026, asked
    // with DECRQM): its answer is read among the keys and is no key itself.
    bool SyncUpdates() const { return syncUpdates_; }

private:
    // Where a CSI sequence stands after some of its bytes: parameters, then
    // intermediates, then the final byte. The same steps read it whole or across calls.
    struct Csi {
        int first = 0;  // the first parameter, all a key needs
        int second = 0;
        int index = 0;   // of the parameter being read
        bool inFirst = true;
        bool question = false;  // a private '?' in front (a report, never a key)
        bool started = false;
        char intermediate = 0;
        bool Take(char c);  // false for the final byte
    };
    static constexpr std::size_t kLongestSequence = 16;  // held back at most; a longer CSI sequence is read as it comes

    std::size_t Sequence(std::string_view s, std::size_t at, std::vector<std::uint16_t>* keys);
    void FeedCsi(char c, std::vector<std::uint16_t>* keys);
    void Final(char final, const Csi& csi, std::vector<std::uint16_t>* keys);

    std::vector<Control> controls_;
    std::string held_;    // the start of a sequence cut off at the end of a call
    bool inCsi_ = false;  // inside a long CSI sequence, past what held_ keeps
    Csi csi_;
    bool syncUpdates_ = false;
};

}  // namespace host::terminal
