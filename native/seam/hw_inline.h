// The model inlines no service: they are calls into the machine (native/hw.cpp), and
// the program is compiled without the machine's headers.
#pragma once
