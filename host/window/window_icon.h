// The window's icon, made at build time from the title picture's logo (as the desktop
// icons are): kWindowIconSize squared pixels of red, green and blue, row 0 first.
#pragma once

namespace host {

extern const int kWindowIconSize;
extern const unsigned char kWindowIconRgb[];

}  // namespace host
