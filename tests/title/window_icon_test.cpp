// The window shows the icon cut from the title picture: quenz in a window under Xvfb,
// found by its title (which begins "quenz - ", then the state on show), its
// _NET_WM_ICON property read with xprop. The server must not reset when an early
// xprop leaves before quenz has connected, or quenz finds no display.
#include <gtest/gtest.h>

#include "support/title_support.h"

namespace {

TEST(WindowIcon, TheWindowCarriesTheIcon)
{
    if (title_test::Shell("command -v Xvfb && command -v xprop && command -v xwininfo") != 0)
        GTEST_SKIP() << "no Xvfb, xprop or xwininfo";
    title_test::ScratchDir dir;
    const std::string script =
        "d=" + title_test::Quote(dir.Path()) +
        "\n"
        "Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>\"$d/display\" >/dev/null 2>&1 & xvfb=$!\n"
        "for i in $(seq 200); do [ -s \"$d/display\" ] && break; sleep 0.05; done\n"
        "export DISPLAY=:$(cat \"$d/display\")\n"
        "unset SDL_VIDEODRIVER\n" +
        title_test::Quote(std::string(QUENZ_BINARY_DIR) + "/host/quenz") + " --dir " +
        title_test::Quote(QUENZ_BINARY_DIR) +
        " --frames 2000 >/dev/null 2>&1 & quenz=$!\n"
        "for i in $(seq 400); do\n"
        "  id=$(xwininfo -root -tree 2>/dev/null | awk '/\"quenz - / {print $1; exit}')\n"
        "  [ -n \"$id\" ] && xprop -id \"$id\" _NET_WM_ICON 2>/dev/null | head -n 2 >\"$d/icon\"\n"
        "  grep -q Icon \"$d/icon\" && break; sleep 0.05\n"
        "done\n"
        "kill $quenz; wait $quenz; kill $xvfb; wait $xvfb\n"
        "cat \"$d/icon\"\n";
    title_test::WriteFileBytes(dir.File("run.sh"), title_test::Bytes(script.begin(), script.end()));
    std::string out;
    title_test::Shell("sh " + title_test::Quote(dir.File("run.sh")), &out);
    EXPECT_NE(out.find("Icon (64 x 64)"), std::string::npos) << out;
}

}  // namespace
