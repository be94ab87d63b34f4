// Encoding grid changes. Costs are counted in bytes before anything is written, so the
// choices (how to move, which rendering of a cell) are made on what they cost.
#include "host/terminal/encoder.h"

#include <string_view>

#include "pc/cp437.h"

namespace host::terminal {

namespace {

constexpr int kLongestRewrite = 8;  // gaps of unchanged cells written again, at most
constexpr int kSgrOverhead = 3;     // ESC [ ... m
constexpr int kMoveOverhead = 3;    // ESC [ ... C or H

struct Rendering {
    char32_t glyph;
    std::uint32_t fg;  // kAnyColour: whatever the terminal has
    std::uint32_t bg;
};

int Digits(unsigned v)
{
    int n = 1;
    for (; v >= 10; v /= 10) ++n;
    return n;
}

// "38;2;R;G;B" or "38;5;N" without the layer's first digit pair counted twice.
int ColourLength(std::uint32_t c)
{
    if (c & kIndexed) return 5 + Digits(c & 0xFF);
    return 5 + Digits((c >> 16) & 0xFF) + 1 + Digits((c >> 8) & 0xFF) + 1 + Digits(c & 0xFF);
}

void AppendNumber(std::string* out, unsigned v)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) *out += digits[--n];
}

void AppendColour(std::string* out, std::string_view layer, std::uint32_t c)
{
    *out += layer;
    if (c & kIndexed) {
        *out += ";5;";
        AppendNumber(out, c & 0xFF);
        return;
    }
    *out += ";2;";
    AppendNumber(out, (c >> 16) & 0xFF);
    *out += ';';
    AppendNumber(out, (c >> 8) & 0xFF);
    *out += ';';
    AppendNumber(out, c & 0xFF);
}

bool FgChanges(const TerminalState& s, const Rendering& r) { return r.fg != kAnyColour && r.fg != s.fg; }
bool BgChanges(const TerminalState& s, const Rendering& r) { return r.bg != kAnyColour && r.bg != s.bg; }

int SgrLength(const TerminalState& s, const Rendering& r)
{
    const bool fg = FgChanges(s, r);
    const bool bg = BgChanges(s, r);
    if (!fg && !bg) return 0;
    return kSgrOverhead + (fg ? ColourLength(r.fg) : 0) + (bg ? ColourLength(r.bg) : 0) + (fg && bg ? 1 : 0);
}

// The ways a cell can be written; a graphics cell looks the same in each.
int Renderings(const Cell& cell, TerminalKind kind, Rendering out[2])
{
    if (cell.glyph == kSolid) {
        out[0] = {U' ', kAnyColour, cell.bg};
        out[1] = {kFullBlock, cell.bg, kAnyColour};
        return kind.fullBlocks ? 2 : 1;
    }
    if (cell.glyph == kUpperHalf) {
        out[0] = {kUpperHalf, cell.fg, cell.bg};
        out[1] = {kLowerHalf, cell.bg, cell.fg};
        return 2;
    }
    out[0] = {cell.glyph, cell.fg, cell.bg};
    return 1;
}

// The rendering that costs least from `state`, and its cost in bytes.
Rendering Cheapest(const Cell& cell, const TerminalState& state, TerminalKind kind, int* cost)
{
    Rendering options[2]{};
    const int n = Renderings(cell, kind, options);
    int best = 0;
    int bestCost = SgrLength(state, options[0]) + cp437::Utf8Length(options[0].glyph);
    for (int i = 1; i < n; ++i) {
        const int c = SgrLength(state, options[i]) + cp437::Utf8Length(options[i].glyph);
        if (c < bestCost) {
            best = i;
            bestCost = c;
        }
    }
    *cost = bestCost;
    return options[best];
}

void Write(const Rendering& r, int columns, TerminalState* state, std::string* out)
{
    const bool fg = FgChanges(*state, r);
    const bool bg = BgChanges(*state, r);
    if (fg || bg) {
        *out += "\x1b[";
        if (fg) AppendColour(out, "38", r.fg);
        if (fg && bg) *out += ';';
        if (bg) AppendColour(out, "48", r.bg);
        *out += 'm';
        if (fg) state->fg = r.fg;
        if (bg) state->bg = r.bg;
    }
    cp437::AppendUtf8(r.glyph, out);
    // With autowrap off the cursor stays on the last column; it is moved explicitly.
    state->column = state->column + 1 < columns ? state->column + 1 : -1;
}

int MoveLength(int row, int column)
{
    if (row == 0 && column == 0) return kMoveOverhead;
    return kMoveOverhead + Digits(static_cast<unsigned>(row + 1)) + (column == 0 ? 0 : 1 + Digits(static_cast<unsigned>(column + 1)));
}

void MoveTo(int row, int column, TerminalState* state, std::string* out)
{
    *out += "\x1b[";
    if (row != 0 || column != 0) AppendNumber(out, static_cast<unsigned>(row + 1));
    if (column != 0) {
        *out += ';';
        AppendNumber(out, static_cast<unsigned>(column + 1));
    }
    *out += 'H';
    state->row = row;
    state->column = column;
}

// Brings the cursor to (row, column) along the shortest way: it is there already, a
// few unchanged cells written again, a move right or an absolute move.
void Reach(const Grid& wanted, int row, int column, TerminalKind kind, TerminalState* state, std::string* out)
{
    if (state->row == row && state->column == column) return;
    const int absolute = MoveLength(row, column);
    if (state->row == row && state->column >= 0 && state->column < column) {
        const int gap = column - state->column;
        const int right = gap == 1 ? kMoveOverhead : kMoveOverhead + Digits(static_cast<unsigned>(gap));
        int rewrite = 0;
        if (gap <= kLongestRewrite) {
            for (int c = state->column; c < column && rewrite < right; ++c) {
                int cost = 0;
                const Rendering r = Cheapest(wanted.At(c, row), *state, kind, &cost);
                if (FgChanges(*state, r) || BgChanges(*state, r)) {
                    rewrite = right;  // a colour change would spoil the state; not worth it
                    break;
                }
                rewrite += cost;
            }
        } else {
            rewrite = right;
        }
        if (rewrite < right && rewrite < absolute) {
            for (int c = state->column; c < column; ++c) {
                int cost = 0;
                Write(Cheapest(wanted.At(c, row), *state, kind, &cost), wanted.columns, state, out);
            }
            return;
        }
        if (right < absolute) {
            *out += "\x1b[";
            if (gap > 1) AppendNumber(out, static_cast<unsigned>(gap));
            *out += 'C';
            state->column = column;
            return;
        }
    }
    MoveTo(row, column, state, out);
}

}  // namespace

TerminalKind TerminalKindFor(const char* xtermVersion)
{
    TerminalKind kind;
    kind.fullBlocks = xtermVersion == nullptr || *xtermVersion == '\0';
    return kind;
}

void EncodeChanges(const Grid& shown, const Grid& wanted, TerminalState* state, std::string* out, TerminalKind kind)
{
    const bool all = shown.columns != wanted.columns || shown.rows != wanted.rows ||
                     shown.cells.size() != wanted.cells.size();
    for (int row = 0; row < wanted.rows; ++row) {
        for (int column = 0; column < wanted.columns; ++column) {
            const Cell& cell = wanted.At(column, row);
            if (!all && cell == shown.At(column, row)) continue;
            Reach(wanted, row, column, kind, state, out);
            int cost = 0;
            Write(Cheapest(cell, *state, kind, &cost), wanted.columns, state, out);
        }
    }
}

}  // namespace host::terminal
