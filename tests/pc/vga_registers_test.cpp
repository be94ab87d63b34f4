// VGA registers and memory: port behaviour (index/data pairs, the attribute flip-flop,
// the DAC counters, unknown ports), the BIOS mode sets and their defaults, and the
// bounds of every memory access.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pc/vga.h"

namespace {

using pc::Vga;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb DacOf(const Vga& vga, int index)
{
    const std::uint8_t* e = vga.Dac(static_cast<std::uint8_t>(index));
    return {e[0], e[1], e[2]};
}

void Out(Vga& vga, std::uint16_t port, std::uint8_t value) { vga.WritePort(port, value, 0); }
std::uint8_t In(Vga& vga, std::uint16_t port) { return vga.ReadPort(port, 0); }

class VgaRegisters : public ::testing::Test {
protected:
    void SetUp() override { vga.Reset(0); }
    Vga vga;
};

TEST_F(VgaRegisters, ModeSetsProgramTheirRegisterSets)
{
    struct Case {
        std::uint8_t mode;
        std::uint8_t misc, clocking, memoryMode, maxScan, underline, modeControl, acMode, gcMode, gcMisc;
        bool text;
    };
    for (const Case& c : {Case{0x13, 0x63, 0x01, 0x0E, 0x41, 0x40, 0xA3, 0x41, 0x40, 0x05, false},
                          Case{0x03, 0x67, 0x00, 0x02, 0x4F, 0x1F, 0xA3, 0x0C, 0x10, 0x0E, true}}) {
        vga.SetMode(c.mode, 0);
        EXPECT_EQ(vga.Misc(), c.misc);
        EXPECT_EQ(In(vga, pc::kMiscReadPort), c.misc);
        EXPECT_EQ(vga.Seq(pc::kSeqClockingMode), c.clocking);
        EXPECT_EQ(vga.Seq(pc::kSeqMapMask), c.mode == 0x13 ? 0x0F : 0x03);
        EXPECT_EQ(vga.Seq(pc::kSeqMemoryMode), c.memoryMode);
        EXPECT_EQ(vga.Crtc(0x09), c.maxScan);
        EXPECT_EQ(vga.Crtc(pc::kCrtcUnderline), c.underline);
        EXPECT_EQ(vga.Crtc(pc::kCrtcModeControl), c.modeControl);
        EXPECT_EQ(vga.Crtc(0x13), 0x28);
        EXPECT_EQ(vga.Crtc(pc::kCrtcStartHigh), 0x00);
        EXPECT_EQ(vga.Ac(0x10), c.acMode);
        EXPECT_EQ(vga.Ac(0x06), c.mode == 0x13 ? 0x06 : 0x14);
        EXPECT_EQ(vga.Gc(0x05), c.gcMode);
        EXPECT_EQ(vga.Gc(0x06), c.gcMisc);
        EXPECT_EQ(vga.Gc(0x08), 0xFF);
        EXPECT_EQ(vga.TextMode(), c.text);
        EXPECT_EQ(vga.LatchedStart(), 0);
        EXPECT_EQ(In(vga, pc::kDacMaskPort), 0xFF);
    }
}

TEST_F(VgaRegisters, TextModeLoads64EgaColoursAndKeepsTheRest)
{
    vga.SetMode(0x13, 0);
    const Rgb wheel200 = DacOf(vga, 200);
    vga.SetMode(0x03, 0);
    // The 16 text colours through the attribute palette.
    const std::array<Rgb, 16> colours{{{0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
                                       {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
                                       {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
                                       {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}}};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(DacOf(vga, vga.Ac(static_cast<std::uint8_t>(c))), colours[c]) << c;
    EXPECT_EQ(DacOf(vga, 0x10), (Rgb{0x00, 0x15, 0x00}));  // a secondary-only entry
    EXPECT_EQ(DacOf(vga, 0x23), (Rgb{0x15, 0x2A, 0x2A}));
    EXPECT_EQ(DacOf(vga, 200), wheel200);
}

TEST_F(VgaRegisters, GraphicsModeLoadsTheFull256ColourSet)
{
    vga.SetMode(0x13, 0);
    EXPECT_EQ(DacOf(vga, 6), (Rgb{0x2A, 0x15, 0x00}));
    EXPECT_EQ(DacOf(vga, 7), (Rgb{0x2A, 0x2A, 0x2A}));
    EXPECT_EQ(DacOf(vga, 8), (Rgb{0x15, 0x15, 0x15}));
    EXPECT_EQ(DacOf(vga, 15), (Rgb{0x3F, 0x3F, 0x3F}));
    const int grey[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(DacOf(vga, 16 + i), (Rgb{grey[i], grey[i], grey[i]}));
    // The first wheel: full-intensity blue, magenta, red, yellow, green, cyan every 4 hues.
    EXPECT_EQ(DacOf(vga, 32), (Rgb{0x00, 0x00, 0x3F}));
    EXPECT_EQ(DacOf(vga, 36), (Rgb{0x3F, 0x00, 0x3F}));
    EXPECT_EQ(DacOf(vga, 40), (Rgb{0x3F, 0x00, 0x00}));
    EXPECT_EQ(DacOf(vga, 44), (Rgb{0x3F, 0x3F, 0x00}));
    EXPECT_EQ(DacOf(vga, 48), (Rgb{0x00, 0x3F, 0x00}));
    EXPECT_EQ(DacOf(vga, 52), (Rgb{0x00, 0x3F, 0x3F}));
    EXPECT_EQ(DacOf(vga, 104), (Rgb{0x00, 0x00, 0x1C}));  // medium intensity
    EXPECT_EQ(DacOf(vga, 247), (Rgb{0x0B, 0x0C, 0x10}));  // last of the low, pale wheel
    for (int i = 248; i < 256; ++i) EXPECT_EQ(DacOf(vga, i), (Rgb{0, 0, 0})) << i;
}

TEST_F(VgaRegisters, ModeSetsClearTheirMemoryUnlessAsked)
{
    vga.PokePlane(2, 0x1234, 0x55);
    vga.WriteText(100, 0x41);
    vga.SetMode(0x03, 0);
    EXPECT_EQ(vga.ReadText(100), 0x20);
    EXPECT_EQ(vga.ReadText(101), 0x07);
    EXPECT_EQ(vga.ReadText(32766), 0x20);
    EXPECT_EQ(vga.ReadText(32767), 0x07);
    EXPECT_EQ(vga.Plane(2, 0x1234), 0x55);  // text mode leaves the graphics planes

    vga.WriteText(100, 0x41);
    vga.SetMode(0x83, 0);
    EXPECT_EQ(vga.ReadText(100), 0x41);

    vga.SetMode(0x93, 0);
    EXPECT_EQ(vga.Plane(2, 0x1234), 0x55);
    vga.SetMode(0x13, 0);
    for (unsigned p = 0; p < 4; ++p) {
        EXPECT_EQ(vga.Plane(p, 0x0000), 0);
        EXPECT_EQ(vga.Plane(p, 0xFFFF), 0);
    }
    EXPECT_EQ(vga.Plane(2, 0x1234), 0);
    EXPECT_EQ(vga.ReadText(100), 0x41);
}

TEST_F(VgaRegisters, OtherModesAreIgnored)
{
    vga.SetMode(0x13, 0);
    vga.PokePlane(0, 5, 9);
    vga.SetMode(0x12, 0);
    vga.SetMode(0x00, 0);
    EXPECT_EQ(vga.Misc(), 0x63);
    EXPECT_EQ(vga.Plane(0, 5), 9);
}

TEST_F(VgaRegisters, IndexedRegistersReadBack)
{
    Out(vga, pc::kSeqIndexPort, pc::kSeqMapMask);
    Out(vga, pc::kSeqDataPort, 0x05);
    EXPECT_EQ(In(vga, pc::kSeqIndexPort), pc::kSeqMapMask);
    EXPECT_EQ(In(vga, pc::kSeqDataPort), 0x05);
    Out(vga, pc::kGcIndexPort, pc::kGcReadMapSelect);
    Out(vga, pc::kGcDataPort, 0x02);
    EXPECT_EQ(In(vga, pc::kGcDataPort), 0x02);
    Out(vga, pc::kCrtcIndexPort, pc::kCrtcStartLow);
    Out(vga, pc::kCrtcDataPort, 0xA5);
    EXPECT_EQ(In(vga, pc::kCrtcIndexPort), pc::kCrtcStartLow);
    EXPECT_EQ(In(vga, pc::kCrtcDataPort), 0xA5);
    EXPECT_EQ(vga.Crtc(pc::kCrtcStartLow), 0xA5);
    // Past the 25 CRTC registers: reads FFh, writes go nowhere.
    Out(vga, pc::kCrtcIndexPort, 0x19);
    Out(vga, pc::kCrtcDataPort, 0x12);
    EXPECT_EQ(In(vga, pc::kCrtcDataPort), 0xFF);
    Out(vga, pc::kCrtcIndexPort, 0xFF);
    Out(vga, pc::kCrtcDataPort, 0x12);
    EXPECT_EQ(In(vga, pc::kCrtcDataPort), 0xFF);
}

TEST_F(VgaRegisters, UnknownPortsReadFFAndIgnoreWrites)
{
    for (int p : {0x3C3, 0x3CB, 0x3CD, 0x3D0, 0x3D1, 0x3D6, 0x3D9, 0x3DB, 0x3DF, 0x3B4, 0x3E0}) {
        const auto port = static_cast<std::uint16_t>(p);
        Out(vga, port, 0x00);
        EXPECT_EQ(In(vga, port), 0xFF) << std::hex << port;
    }
    EXPECT_EQ(vga.Misc(), 0x67);
}

TEST_F(VgaRegisters, AttributeFlipFlopAlternatesAndStatusReadResetsIt)
{
    Out(vga, pc::kAcPort, 0x21);  // index 1, palette source on
    Out(vga, pc::kAcPort, 0xFF);  // data, masked to 6 bits for a palette register
    EXPECT_EQ(vga.Ac(0x01), 0x3F);
    EXPECT_EQ(In(vga, pc::kAcPort), 0x21);
    EXPECT_EQ(In(vga, pc::kAcReadPort), 0x3F);

    Out(vga, pc::kAcPort, 0x02);   // index
    In(vga, pc::kInputStatus1Port);  // back to index state
    Out(vga, pc::kAcPort, 0x32);   // index 12h, not data for 02h
    Out(vga, pc::kAcPort, 0x0A);   // data
    EXPECT_EQ(vga.Ac(0x02), 0x02);
    EXPECT_EQ(vga.Ac(0x12), 0x0A);
    // The data read port does not move the flip-flop.
    Out(vga, pc::kAcPort, 0x30);
    In(vga, pc::kAcReadPort);
    Out(vga, pc::kAcPort, 0x4D);
    EXPECT_EQ(vga.Ac(0x10), 0x4D);
}

TEST_F(VgaRegisters, DacStreamsEntriesAndMasksTo6Bits)
{
    Out(vga, pc::kDacWriteIndexPort, 0xFE);
    const std::uint8_t values[] = {0x01, 0x02, 0x03, 0xFF, 0x40, 0x7F, 0x11, 0x22, 0x33};
    for (std::uint8_t v : values) Out(vga, pc::kDacDataPort, v);
    EXPECT_EQ(DacOf(vga, 0xFE), (Rgb{0x01, 0x02, 0x03}));
    EXPECT_EQ(DacOf(vga, 0xFF), (Rgb{0x3F, 0x00, 0x3F}));
    EXPECT_EQ(DacOf(vga, 0x00), (Rgb{0x11, 0x22, 0x33}));  // the index wrapped
    EXPECT_EQ(In(vga, pc::kDacWriteIndexPort), 0x01);
    EXPECT_EQ(In(vga, pc::kDacReadIndexPort), 0x00);  // write state

    // An entry changes only on its third byte; a new index drops a partial one.
    Out(vga, pc::kDacWriteIndexPort, 0x07);
    Out(vga, pc::kDacDataPort, 0x01);
    Out(vga, pc::kDacDataPort, 0x02);
    EXPECT_EQ(DacOf(vga, 0x07), (Rgb{0x2A, 0x2A, 0x2A}));
    Out(vga, pc::kDacWriteIndexPort, 0x07);
    Out(vga, pc::kDacDataPort, 0x0A);
    Out(vga, pc::kDacDataPort, 0x0B);
    Out(vga, pc::kDacDataPort, 0x0C);
    EXPECT_EQ(DacOf(vga, 0x07), (Rgb{0x0A, 0x0B, 0x0C}));

    Out(vga, pc::kDacReadIndexPort, 0xFF);
    EXPECT_EQ(In(vga, pc::kDacReadIndexPort), 0x03);  // read state
    const std::uint8_t expected[] = {0x3F, 0x00, 0x3F, 0x11, 0x22, 0x33};
    for (std::uint8_t v : expected) EXPECT_EQ(In(vga, pc::kDacDataPort), v);

    Out(vga, pc::kDacMaskPort, 0x0F);
    EXPECT_EQ(In(vga, pc::kDacMaskPort), 0x0F);
}

TEST_F(VgaRegisters, Chain4SpreadsTheWindowOverThePlanes)
{
    vga.SetMode(0x13, 0);
    vga.WriteWindow(0x0005, 0xAB);
    vga.WriteWindow(0xFFFF, 0xCD);
    EXPECT_EQ(vga.Plane(1, 0x0001), 0xAB);
    EXPECT_EQ(vga.Plane(3, 0x3FFF), 0xCD);
    EXPECT_EQ(vga.ReadWindow(0x0005), 0xAB);
    // The Map Mask still gates the plane a byte falls in.
    Out(vga, pc::kSeqIndexPort, pc::kSeqMapMask);
    Out(vga, pc::kSeqDataPort, 0x01);
    vga.WriteWindow(0x0006, 0x11);
    vga.WriteWindow(0x0008, 0x22);
    EXPECT_EQ(vga.Plane(2, 0x0001), 0x00);
    EXPECT_EQ(vga.Plane(0, 0x0002), 0x22);
}

TEST_F(VgaRegisters, UnchainedWritesGoToEveryEnabledPlane)
{
    vga.SetMode(0x13, 0);
    Out(vga, pc::kSeqIndexPort, pc::kSeqMemoryMode);
    Out(vga, pc::kSeqDataPort, 0x06);
    Out(vga, pc::kSeqIndexPort, pc::kSeqMapMask);
    Out(vga, pc::kSeqDataPort, 0x0A);
    vga.WriteWindow(0x4000, 0x77);
    const std::uint8_t expected[4] = {0x00, 0x77, 0x00, 0x77};
    for (unsigned p = 0; p < 4; ++p) {
        EXPECT_EQ(vga.Plane(p, 0x4000), expected[p]);
        Out(vga, pc::kGcIndexPort, pc::kGcReadMapSelect);
        Out(vga, pc::kGcDataPort, static_cast<std::uint8_t>(p));
        EXPECT_EQ(vga.ReadWindow(0x4000), expected[p]);
    }
}

// Block transfers wrap at 64 KB in every mode, and a run longer than the window leaves
// its last 64 KB.
TEST_F(VgaRegisters, BlocksWrapInsideTheWindow)
{
    struct Case {
        std::uint8_t memoryMode;
        std::uint8_t mapMask;
    };
    for (const Case c : {Case{0x06, 0x0F}, Case{0x06, 0x05}, Case{0x0E, 0x0F}, Case{0x0E, 0x06}}) {
        vga.SetMode(0x13, 0);
        Out(vga, pc::kSeqIndexPort, pc::kSeqMemoryMode);
        Out(vga, pc::kSeqDataPort, c.memoryMode);
        Out(vga, pc::kSeqIndexPort, pc::kSeqMapMask);
        Out(vga, pc::kSeqDataPort, c.mapMask);

        // A reference made of single writes.
        Vga ref;
        ref.SetMode(0x13, 0);
        ref.WritePort(pc::kSeqIndexPort, pc::kSeqMemoryMode, 0);
        ref.WritePort(pc::kSeqDataPort, c.memoryMode, 0);
        ref.WritePort(pc::kSeqIndexPort, pc::kSeqMapMask, 0);
        ref.WritePort(pc::kSeqDataPort, c.mapMask, 0);

        std::vector<std::uint8_t> data(70000);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        const std::uint16_t start = 0xFFF0;
        vga.WriteWindowBlock(start, data.data(), 40);
        vga.FillWindowBlock(0x8000, 0x5A, 20);
        vga.WriteWindowBlock(0x1000, data.data(), static_cast<std::uint32_t>(data.size()));
        vga.FillWindowBlock(0xFFFE, 0xC3, 5);
        for (std::uint32_t i = 0; i < 40; ++i) ref.WriteWindow(static_cast<std::uint16_t>(start + i), data[i]);
        for (std::uint32_t i = 0; i < 20; ++i) ref.WriteWindow(static_cast<std::uint16_t>(0x8000 + i), 0x5A);
        for (std::uint32_t i = 0; i < data.size(); ++i) ref.WriteWindow(static_cast<std::uint16_t>(0x1000 + i), data[i]);
        for (std::uint32_t i = 0; i < 5; ++i) ref.WriteWindow(static_cast<std::uint16_t>(0xFFFE + i), 0xC3);

        int differences = 0;
        for (unsigned p = 0; p < 4; ++p)
            for (std::uint32_t o = 0; o < pc::kPlaneSize; ++o)
                differences += vga.Plane(p, static_cast<std::uint16_t>(o)) != ref.Plane(p, static_cast<std::uint16_t>(o));
        EXPECT_EQ(differences, 0) << "memory mode " << int(c.memoryMode) << " mask " << int(c.mapMask);
    }
}

TEST_F(VgaRegisters, TextMemoryStopsAt32K)
{
    vga.WriteText(pc::kTextMemorySize - 1, 0x12);
    vga.WriteText(pc::kTextMemorySize, 0x34);
    vga.WriteText(0xFFFFFFFF, 0x56);
    EXPECT_EQ(vga.ReadText(pc::kTextMemorySize - 1), 0x12);
    EXPECT_EQ(vga.ReadText(pc::kTextMemorySize), 0xFF);
    EXPECT_EQ(vga.ReadText(0xFFFFFFFF), 0xFF);
    EXPECT_EQ(vga.ReadText(0), 0x20);  // nothing wrapped round
}

}  // namespace
