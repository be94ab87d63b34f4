// Words as a POSIX shell reads them, for the command lines quenz writes for reuse
// (Ctrl+W, the page's link) and the page's ?args=, which reads them back. Quoting
// only: nothing is expanded, so a word pasted into a shell is the word written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// `word` as one shell word: unchanged when it holds only characters no shell treats
// specially (letters, digits, and _ @ % + = : , . / -), else in single quotes.
std::string ShellWord(std::string_view word);

// Splits `text` into words as a shell would without expanding anything: white space
// separates, '...' and "..." quote, a backslash escapes the next character. False with
// the reason when a quote is left open.
bool ShellWords(std::string_view text, std::vector<std::string>* words, std::string* error);

}  // namespace host
