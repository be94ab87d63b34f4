// The processor's faults on a real PC: a divide error, an invalid opcode outside the
// processor check's probes, and exception 13, which in real mode shares vector 0Dh with
// IRQ 5.
#pragma once

namespace dos {

// Vectors 0, 6 and 0Dh to the run time's handlers, and back to what they were.
void InstallFaultHandlers();
void RestoreFaultHandlers();

}  // namespace dos
