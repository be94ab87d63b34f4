// The archive reader: directory searches over archives built byte by byte, reads
// relative to the selected entry, the open/closed states, and files that end early.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "archive/archive.h"
#include "native/runtime.h"
#include "support/picture_support.h"

namespace {

using picture_test::Bytes;
using picture_test::RawArchive;
using picture_test::Record;

// Record i of the search tables gets start 1000 + i and size 10 + i, so the result
// says which record was found.
std::vector<Record> Named(const std::vector<std::string>& names)
{
    // Sizes begin at 10, so a found record can't be confused with the 0 that EntrySize gives for a
    // missing name. The start positions need no data behind them, as the search tests read only
    // the directory.
    std::vector<Record> records;
    for (std::size_t i = 0; i < names.size(); ++i)
        records.push_back({names[i], static_cast<std::int32_t>(1000 + i), static_cast<std::int32_t>(10 + i)});
    return records;
}

// Fillers(100) fills records 0 to 99, so the next name added lands at record 100. Each name has at
// least seven characters, so none ends the directory the way a one-character name does.
std::vector<std::string> Fillers(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("filler" + std::to_string(i));
    return names;
}

// The first name of `more` gets the index names.size(), which is what the record limit cases rely
// on.
std::vector<std::string> Plus(std::vector<std::string> names, const std::vector<std::string>& more)
{
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// One directory and one lookup in it. `found` is an index into `names`, and the test turns it into
// the expected size.
struct SearchCase {
    const char* what;
    std::vector<std::string> names;  // the directory, terminated unless `terminated` is false
    bool terminated;
    std::string wanted;
    int found;  // the record index, or -1 for missing
};

// GoogleTest finds this overload through the argument's type and prints the label when a case
// fails. Without it the struct would be shown as raw bytes.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.what; }

class ArchiveSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(ArchiveSearch, FindsTheFirstMatchingFindableRecord)
{
    const SearchCase& c = GetParam();
    std::vector<Record> records = Named(c.names);
    // The empty record goes after the named ones, so with no names it is record 0 and the search
    // has to stop at once.
    if (c.terminated) records.push_back({});
    picture_test::ScratchDir dir;
    dir.Write("quenz.dat", RawArchive(records));

    pc::Machine machine;
    // A failing ASSERT inside the lambda returns from the lambda only, not from the test function.
    picture_test::RunProgram(machine, dir.Path(), [&] {
        ArchiveInit();
        ASSERT_EQ(OpenArchive("quenz.dat"), 0);
        const EntryName name = MakeEntryName(c.wanted);
        const std::uint16_t selected = SelectEntry(name, 0);
        // Selection and size lookup are separate calls that have to agree on the record. Selection
        // reports only success, so the size tells which record matched: 11 means record 1, and
        // record 2 would give 12.
        const std::int32_t size = EntrySize(name);
        if (c.found < 0) {
            EXPECT_EQ(selected, 1);
            EXPECT_EQ(size, 0);
        } else {
            EXPECT_EQ(selected, 0);
            EXPECT_EQ(size, 10 + c.found);
        }
        EXPECT_EQ(CloseArchive(), 0);
    });
}

// The cases at records 100 and 101 fix the search limit: indices 0 to 100 are looked at, 101
// records in all. In "only letters fold", 0x7F differs from the underscore, 0x5F, only in bit
// 0x20, the bit that separates upper from lower case in ASCII. Folding by setting or clearing that
// bit on every character would wrongly match them.
INSTANTIATE_TEST_SUITE_P(
    Directories, ArchiveSearch,
    testing::Values(
        SearchCase{"terminator at record 0", {}, true, "title_picture", -1},
        SearchCase{"exact name", {"other", "title_picture"}, true, "title_picture", 1},
        SearchCase{"letter case ignored", {"TITLE_Picture"}, true, "title_picture", 0},
        SearchCase{"one character more", {"title_pictures"}, true, "title_picture", -1},
        SearchCase{"one character fewer", {"title_pictur"}, true, "title_picture", -1},
        SearchCase{"hyphen for underscore", {"title-picture"}, true, "title_picture", -1},
        SearchCase{"only letters fold", {"title\x7fpicture"}, true, "title_picture", -1},
        SearchCase{"match at record 100", Plus(Fillers(100), {"title_picture"}), true, "title_picture", 100},
        SearchCase{"match at record 101", Plus(Fillers(101), {"title_picture"}), true, "title_picture", -1},
        SearchCase{"duplicates: the first wins", {"aa", "title_picture", "TITLE_PICTURE"}, true, "Title_Picture", 1},
        SearchCase{"a one-character name ends the directory", {"aa", "b", "title_picture"}, true, "title_picture", -1},
        SearchCase{"no terminator before the end of the file", {"aa", "bb"}, false, "title_picture", -1},
        SearchCase{"the last record before the file's end", {"aa", "title_picture"}, false, "title_picture", 1},
        SearchCase{"a 15-character name", {"abcdefghijklmno"}, true, "ABCDEFGHIJKLMNO", 0}),
    picture_test::CaseName<SearchCase>);

// A directory record cut by the end of the file is no record.
TEST(Archive, RecordCutShortByTheEndOfTheFileIsMissing)
{
    Bytes file = RawArchive({{"title_picture", 100, 50}});
    // The name would match if the record were whole, so a miss here comes from the missing seven
    // bytes alone.
    file.resize(file.size() - 7);
    picture_test::ScratchDir dir;
    dir.Write("quenz.dat", file);
    pc::Machine machine;
    picture_test::RunProgram(machine, dir.Path(), [&] {
        ArchiveInit();
        ASSERT_EQ(OpenArchive("quenz.dat"), 0);
        EXPECT_EQ(SelectEntry(MakeEntryName("title_picture"), 0), 1);
        EXPECT_EQ(EntrySize(MakeEntryName("title_picture")), 0);
        CloseArchive();
    });
}

// An archive with two entries whose bytes are distinct patterns.
struct ReadFixture : testing::Test {
    // The lengths matter to the tests: offsets such as 2998 and 890 are chosen to fall just before
    // the end of an entry.
    Bytes first = picture_test::Pattern(3000, 1);
    Bytes second = picture_test::Pattern(900, 2);
    // Members are initialised in the order they are declared, so `first` and `second` have to stay
    // above this line.
    Bytes file = picture_test::MakeArchive({{"first", first}, {"second", second}});
    picture_test::ScratchDir dir;
    pc::Machine machine;

    void SetUp() override { dir.Write("quenz.dat", file); }
    // ArchiveInit comes first because the archive module keeps its state between calls, and each
    // body expects to start with it closed.
    void Run(const std::function<void()>& body)
    {
        picture_test::RunProgram(machine, dir.Path(), [&] {
            ArchiveInit();
            body();
        });
    }
};

TEST_F(ReadFixture, ReadsRelativeToTheSelectedEntry)
{
    Run([&] {
        ASSERT_EQ(OpenArchive("quenz.dat"), 0);
        const EntryName name = MakeEntryName("second");
        Bytes got(100);
        ASSERT_EQ(SelectEntry(name, 0), 0);
        ASSERT_EQ(ReadArchive(100, got.data()), 0);
        EXPECT_EQ(got, Bytes(second.begin(), second.begin() + 100)) << "the entry's first bytes";

        got.assign(768, 0);
        const std::int32_t size = EntrySize(name);
        ASSERT_EQ(size, 900);
        // The position is 900 - 768 = 132 from the entry's start, so the read ends exactly on its
        // last byte.
        ASSERT_EQ(SeekInEntry(size - 768), 0);
        ASSERT_EQ(ReadArchive(768, got.data()), 0);
        EXPECT_EQ(got, Bytes(second.end() - 768, second.end())) << "the entry's last bytes";

        ASSERT_EQ(SelectEntry(MakeEntryName("first"), 10), 0);
        got.assign(5, 0);
        ReadArchive(5, got.data());
        EXPECT_EQ(got, Bytes(first.begin() + 10, first.begin() + 15)) << "the offset applies at selection";

        // A read is not bounded by the entry: past its end come the next entry's bytes.
        SeekInEntry(2998);
        got.assign(4, 0);
        ReadArchive(4, got.data());
        // The seek counted from the entry's start, not from the offset 10 given at selection.
        // Reading 4 bytes at 2998 of 3000 therefore takes two from each entry.
        EXPECT_EQ(got, (Bytes{first[2998], first[2999], second[0], second[1]}));
        CloseArchive();
    });
}

TEST_F(ReadFixture, FailedSelectionKeepsTheEntryStart)
{
    Run([&] {
        ASSERT_EQ(OpenArchive("quenz.dat"), 0);
        Bytes got(4);
        // Before any successful selection, positions count from the file's start.
        SeekInEntry(0);
        ReadArchive(4, got.data());
        EXPECT_EQ(got, Bytes(file.begin(), file.begin() + 4));

        ASSERT_EQ(SelectEntry(MakeEntryName("second"), 0), 0);
        // Had the failed search cleared or moved the entry start, the read below would not return
        // bytes 1 to 4 of "second".
        EXPECT_EQ(SelectEntry(MakeEntryName("third"), 0), 1);
        SeekInEntry(1);
        ReadArchive(4, got.data());
        EXPECT_EQ(got, Bytes(second.begin() + 1, second.begin() + 5));

        // The entry start outlives closing and reopening.
        CloseArchive();
        ASSERT_EQ(OpenArchive("quenz.dat"), 0);
        SeekInEntry(2);
        ReadArchive(4, got.data());
        EXPECT_EQ(got, Bytes(second.begin() + 2, second.begin() + 6));
        CloseArchive();
    });
}

TEST_F(ReadFixture, ShortReadFillsOnlyWhatTheFileHeld)
{
    Run([&] {
        ASSERT_EQ(OpenArchive("quenz.dat"), 0);
        // "second" is the last entry, so offset 890 of 900 leaves ten bytes before the end of the
        // file.
        ASSERT_EQ(SelectEntry(MakeEntryName("second"), 890), 0);
        // The fill value makes bytes the read did not touch recognisable.
        Bytes got(20, 0x77);
        std::uint16_t bytesRead = 0;
        // A short read still returns 0, so a caller learns of it only through the byte count.
        EXPECT_EQ(ReadArchive(20, got.data(), &bytesRead), 0);
        EXPECT_EQ(bytesRead, 10);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), Bytes(second.end() - 10, second.end()));
        EXPECT_EQ(Bytes(got.begin() + 10, got.end()), Bytes(10, 0x77)) << "the rest is left as it was";

        // Seeking past the end is no error; the read then delivers nothing.
        EXPECT_EQ(SeekInEntry(100000), 0);
        EXPECT_EQ(ReadArchive(20, got.data(), &bytesRead), 0);
        // The count was 10 after the previous read, so 0 shows that it is written even when
        // nothing is delivered.
        EXPECT_EQ(bytesRead, 0);
        CloseArchive();
    });
}

TEST_F(ReadFixture, OpenAndCloseStates)
{
    Run([&] {
        // Closed: nothing touches a file.
        Bytes got(4, 0x55);
        EXPECT_EQ(CloseArchive(), 1);
        EXPECT_EQ(SeekInEntry(0), 1);
        EXPECT_EQ(ReadArchive(4, got.data()), 1);
        EXPECT_EQ(got, Bytes(4, 0x55));
        // A closed archive gives the same 0 as a missing entry, so the size alone does not tell
        // the two apart.
        EXPECT_EQ(EntrySize(MakeEntryName("first")), 0);
        EXPECT_EQ(SelectEntry(MakeEntryName("first"), 0), 1);

        EXPECT_EQ(OpenArchive("quenz.dat"), 0);
        EXPECT_EQ(OpenArchive("quenz.dat"), 1);
        EXPECT_EQ(EntrySize(MakeEntryName("first")), 3000) << "the second open changed nothing";
        EXPECT_EQ(CloseArchive(), 0);
        EXPECT_EQ(CloseArchive(), 1);

        // ArchiveInit makes the module closed whatever it was.
        EXPECT_EQ(OpenArchive("quenz.dat"), 0);
        ArchiveInit();
        EXPECT_EQ(CloseArchive(), 1);
    });
}

TEST_F(ReadFixture, FileThatCannotBeOpenedLeavesTheModuleClosed)
{
    Run([&] {
        for (const char* name : {"missing.dat", "../quenz.dat", ""}) {
            EXPECT_EQ(OpenArchive(name), 1) << name;
            // The 1 from CloseArchive shows that the failed open left nothing to close.
            EXPECT_EQ(CloseArchive(), 1) << name;
            EXPECT_EQ(EntrySize(MakeEntryName("first")), 0) << name;
        }
        // The name is matched as given; the run time keeps its first 79 characters.
        EXPECT_EQ(OpenArchive(std::string("quenz.dat") + std::string(100, 'x')), 1);
        // The long name above still has 70 trailing x's after being cut to 79 characters, so the
        // cut does not turn it into a match. The earlier failures do not block a valid open.
        EXPECT_EQ(OpenArchive("quenz.dat"), 0);
        CloseArchive();
    });
}

// A name field of 16 characters without a NUL matches nothing, even the same 16 bytes.
TEST(Archive, StoredNameWithoutItsNulMatchesNothing)
{
    picture_test::ScratchDir dir;
    dir.Write("quenz.dat", RawArchive({{"abcdefghijklmnop", 100, 5}, {}}));
    pc::Machine machine;
    picture_test::RunProgram(machine, dir.Path(), [&] {
        ArchiveInit();
        ASSERT_EQ(OpenArchive("quenz.dat"), 0);
        EntryName raw;
        // MakeEntryName would cut the name to 15 characters, so the field is filled directly,
        // leaving out the literal's own NUL.
        std::memcpy(raw.text, "abcdefghijklmnop", 16);
        EXPECT_EQ(SelectEntry(raw, 0), 1);
        // The first 15 characters agree, but the stored name has "p" where this one has its NUL.
        EXPECT_EQ(SelectEntry(MakeEntryName("abcdefghijklmno"), 0), 1);
        CloseArchive();
    });
}

TEST(Archive, EntryNameIsCutToFifteenCharacters)
{
    const EntryName name = MakeEntryName("abcdefghijklmnopq");
    EXPECT_EQ(std::string(name.text), "abcdefghijklmno");
    const EntryName title = MakeEntryName("title_picture");
    // The comparison covers the whole field, 13 characters and three NULs. A string comparison
    // would stop at the first NUL and miss leftover bytes behind it.
    EXPECT_EQ(std::memcmp(title.text, "title_picture\0\0\0", 16), 0);
}

}  // namespace
