// The layout cruncher: the bytes it chooses for runs and characters, and a clear error
// (never a crash) for layouts it cannot take.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the cruncher as a child process and judges it from outside, by its exit status, its
// standard error and the C++ source it generates. Crunch writes a layout to a file, builds a shell
// command and reads the hex bytes of the generated source back into a vector, which the tests
// compare with hand-worked streams. The layout, output and error files keep the same names in one
// temporary directory, so each call replaces the files of the call before and two calls must not
// overlap.
const std::string Tool = QUENZ_BINARY_DIR "/tools/quenz-crunch";

struct Result {
    int status = -1;  // exit status, -1 when the tool did not exit normally
    std::string errors;
    std::vector<std::uint8_t> data;
    std::string source;
};

// The directory is made on the first call and kept for the whole process. mkdtemp gives it a
// unique name, so test processes running side by side do not overwrite each other's files; if it
// fails, the shared temporary directory is used instead.
std::string Dir()
{
    static const std::string dir = [] {
        std::string pattern = ::testing::TempDir() + "crunch-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer that ends in a NUL.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char* made = mkdtemp(buffer.data());
        return made ? std::string(made) : ::testing::TempDir();
    }();
    return dir;
}

// A file that cannot be opened gives an empty string, which is how Crunch reports that the tool
// left no output.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// `rows` is text, not a number, so that a test can pass something like "x" to the tool. With
// `writeLayout` false the input file is removed and `layout` is ignored.
Result Crunch(const std::string& layout, const std::string& rows = "1", bool writeLayout = true)
{
    const std::string in = Dir() + "/layout.txt";
    const std::string out = Dir() + "/out.cpp";
    const std::string err = Dir() + "/errors.txt";
    // Otherwise the output of an earlier call would still be there after a failing run and be
    // taken for this one's.
    std::remove(out.c_str());
    // The temporary stream closes at the end of the statement, so the layout is fully on disk
    // before the tool starts.
    if (writeLayout) std::ofstream(in, std::ios::binary) << layout;
    else std::remove(in.c_str());
    const std::string command = "'" + Tool + "' '" + in + "' '" + out + "' " + rows + " 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    Result result;
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    result.errors = Slurp(err);
    result.source = Slurp(out);
    // Only the text before the first "};" is searched, so nothing after that point can add to the
    // data.
    const std::string body = result.source.substr(0, result.source.find("};"));
    // Takes exactly two upper-case hex digits and a comma: "0x07,0x10," gives {7, 16}.
    static const std::regex byte("0x([0-9A-F]{2}),");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), byte); it != std::sregex_iterator(); ++it)
        result.data.push_back(static_cast<std::uint8_t>(std::stoi((*it)[1].str(), nullptr, 16)));
    return result;
}

// `columns` counts bytes, not characters. A character of three UTF-8 bytes needs 82 to fill 80
// columns. The text must not be longer than `columns`, as the unsigned subtraction would wrap
// round.
std::string Pad(const std::string& text, std::size_t columns)
{
    return text + std::string(columns - text.size(), ' ');
}

TEST(Crunch, ChoosesRunsWhereTheyPay)
{
    struct Case {
        const char* name;
        std::string row;  // ASCII, padded to 80 columns with spaces
        std::vector<std::uint8_t> bytes;
    };
    // A run stores its cell count less one, so {26, 3, 'A', 25, 75} is 4 + 76 = 80 cells. A
    // character run takes three bytes and pays from four cells on; a space run takes two and pays
    // from three.
    const std::vector<Case> cases = {
        {"four of a kind make a run", "AAAA", {26, 3, 'A', 25, 75}},
        {"three stay literal", "xxx", {'x', 'x', 'x', 25, 76}},
        {"three spaces make a space run", "a   b", {'a', 25, 2, 'b', 25, 74}},
        {"two spaces stay literal", "a  b", {'a', ' ', ' ', 'b', 25, 75}},
        {"a full row of spaces", "", {25, 79}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Crunch(Pad(c.row, 80) + "\n");
        ASSERT_EQ(result.status, 0) << result.errors;
        // Each stream opens with foreground 7 and background 0 (code 16), ahead of the bytes
        // listed in the case.
        std::vector<std::uint8_t> expected = {7, 16};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(result.data, expected);
        EXPECT_NE(result.source.find("EndScreenLength = " + std::to_string(expected.size()) + ";"), std::string::npos);
    }
}

TEST(Crunch, RowsEndWithNewLinesAndControlCharactersGoInRuns)
{
    // U+263A shows as byte 01h, which as a plain byte would be a colour code.
    const Result result = Crunch(Pad("\u263A", 82) + "\n" + std::string(80, '-') + "\r\n", "2");
    ASSERT_EQ(result.status, 0) << result.errors;
    // The smiley takes a run of one cell (26, 0, 1) and 25, 78 fills the other 79 columns. The 24
    // stands between the rows with none after the last, and the carriage return of the second row
    // leaves no byte.
    EXPECT_EQ(result.data, (std::vector<std::uint8_t>{7, 16, 26, 0, 1, 25, 78, 24, 26, 79, '-'}));
}

TEST(Crunch, RejectsLayoutsItCannotTake)
{
    struct Case {
        const char* name;
        std::string layout;
        std::string rows;
        const char* message;  // a part of the error line
    };
    const std::vector<Case> cases = {
        {"too few rows", Pad("a", 80) + "\n", "2", "1 rows, expected 2"},
        {"too many rows", Pad("a", 80) + "\n" + Pad("b", 80) + "\n", "1", "2 rows, expected 1"},
        {"a short row", Pad("a", 79) + "\n", "1", "79 columns, expected 80"},
        {"a long row", Pad("a", 81) + "\n", "1", "81 columns, expected 80"},
        {"a character code page 437 lacks", Pad("\u20AC", 82) + "\n", "1", "U+20AC is not in code page 437"},
        {"bytes that are not UTF-8", Pad("\xFF", 80) + "\n", "1", "not UTF-8"},
        {"a truncated UTF-8 sequence", Pad("", 79) + "\xE2\x94", "1", "not UTF-8"},
        {"an empty file", "", "1", "0 rows, expected 1"},
        {"rows out of range", Pad("a", 80) + "\n", "26", "ROWS must be 1 to 25"},
        {"rows not a number", Pad("a", 80) + "\n", "x", "ROWS must be 1 to 25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Crunch(c.layout, c.rows);
        // Above 0 rules out both success and the -1 that Result starts with.
        EXPECT_GT(result.status, 0) << "exited by a signal or with 0";
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
        // Crunch removed the old output first, so any text here was written by this failing run.
        EXPECT_TRUE(result.source.empty()) << "no output for a bad layout";
    }
    // A missing input file needs its own call, since the loop above writes a layout for each case.
    const Result missing = Crunch("", "1", false);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("cannot open"), std::string::npos) << missing.errors;
}

}  // namespace
