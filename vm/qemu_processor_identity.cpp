// The processor identity of the QEMU test-only image. The emulated processor
// (-cpu EPYC-v1,family=26,model=0,stepping=0) reports the board's signature
// 0x00B00F00 in CPUID 0x80000001 EAX but package type 0 in EBX, so the
// shipped identity refuses it. This object replaces frame/processor_identity.cpp
// in BoardPciInit-qemu-test-only.efi and nowhere else.
#include "frame/processor.h"

extern const ProcessorIdentity BoardProcessorIdentity = {0x00B00F00, 0};

// What a person or a tool reading the image's strings sees: this image runs
// the board's policy on any processor of the board's signature, whatever its
// package, and must never reach a board's flash.
extern "C" __attribute__((used)) const char QemuTestOnlyMarker[] =
    "BoardPciInit QEMU test-only image: accepts the emulated processor; not for production";
