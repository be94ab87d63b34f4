/*
 * Quotes single words for a shell and splits text back into words, with both directions agreeing
 * on the quoting: what ShellWord writes, ShellWords reads back as the same one word. The splitter
 * gathers the bare, escaped and quoted pieces of a word in one string and stores it at the next
 * unquoted blank or at the end of the text.
 */
#include "host/shellwords.h"

#include <utility>

namespace host {

namespace {

bool Plain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

bool Blank(char c)
{
    return std::string_view(" \t\n\r\f\v").find(c) != std::string_view::npos;
}

}  // namespace

std::string ShellWord(std::string_view word)
{
    // An empty word has to be quoted: written bare it would vanish from the command line, so it
    // becomes ''.
    bool plain = !word.empty();
    for (const char c : word) plain = plain && Plain(c);
    if (plain) return std::string(word);
    // Inside single quotes every byte stands for itself but the quote, which is closed,
    // escaped and opened again.
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The words are cleared first; on false they hold those completed before the open quote. The error
// is written only on failure.
bool ShellWords(std::string_view text, std::vector<std::string>* words, std::string* error)
{
    words->clear();
    std::string word;
    // Kept apart from word.empty(), so that '' in the text still yields an empty word.
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (Blank(c)) {
            if (inWord) words->push_back(std::exchange(word, {}));
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            // A backslash before a line break joins the lines; at the very end it stays.
            if (i + 1 >= text.size()) word += c;
            else if (text[++i] != '\n') word += text[i];
            continue;
        }
        if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) {
                *error = "a single quote is not closed";
                return false;
            }
            // Quoted text joins what stands next to it: a'b c'd is the one word ab cd.
            word += text.substr(i + 1, end - i - 1);
            i = end;
            continue;
        }
        if (c == '"') {
            // Within double quotes a backslash escapes only these.
            constexpr std::string_view kEscaped = "$`\"\\\n";
            for (++i;; ++i) {
                if (i >= text.size()) {
                    *error = "a double quote is not closed";
                    return false;
                }
                if (text[i] == '"') break;
                // Before any other character the backslash is kept, so "\x" gives both characters.
                if (text[i] == '\\' && i + 1 < text.size() && kEscaped.find(text[i + 1]) != std::string_view::npos) {
                    if (text[++i] != '\n') word += text[i];
                } else {
                    word += text[i];
                }
            }
            continue;
        }
        word += c;
    }
    if (inWord) words->push_back(std::move(word));
    return true;
}

}  // namespace host
