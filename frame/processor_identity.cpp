// The processor this board is built on: family 1Ah (base family 0xF plus
// extended family 0x0B), extended model 0, any base model and stepping,
// package type 7.
#include "frame/processor.h"

extern const ProcessorIdentity BoardProcessorIdentity = {0x00B00F00, 7};
