// What every fuzz target shares: a fresh simulated board for each input, a
// reader that takes the input apart front to back, exact-size copies of text,
// and checks that end the run with a report when they fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "efi_types.h"
#include "sim/firmware.h"
#include "sim/machine.h"

namespace fuzz {

// Ends the run (abort, so the fuzzer keeps the input) with the message What.
[[noreturn]] void Fail(const std::string &What);

// Ends the run when Condition is false. What, a message, is only worked out
// then.
#define FUZZ_REQUIRE(Condition, What) \
  do {                                \
    if (!(Condition)) {               \
      ::fuzz::Fail(What);             \
    }                                 \
  } while (0)

// The simulated machine and firmware of one input: the driver's module state
// as at load, the standard platform (debug output, both PCD protocols), the
// firmware tables cached as the start-up's first step does, and a debug agent that takes over every
// assertion stop, so that a stop returns instead of spinning. Any fault the simulation detects
// aborts the run.
class Board {
 public:
  Board();
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // Aborts unless the pool holds no block at all.
  void RequirePoolEmpty(const char *Where) const;

  sim::Machine machine;
  sim::Firmware fw;
};

// Takes an input apart from its first byte on; past the end every value is 0
// and every byte string empty.
class Input {
 public:
  Input(const uint8_t *Data, size_t Size) : data_(Data), size_(Size) {}

  size_t Left() const { return size_; }
  bool Empty() const { return size_ == 0; }
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  bool Bit() { return (U8() & 1) != 0; }
  // A value from 0 to Limit - 1 (Limit above 0).
  size_t Below(size_t Limit) { return U16() % Limit; }
  std::vector<uint8_t> Bytes(size_t Count);
  std::vector<uint8_t> Rest() { return Bytes(size_); }
  // A length-prefixed byte string (16-bit length).
  std::vector<uint8_t> Blob() { return Bytes(U16()); }

 private:
  const uint8_t *data_;
  size_t size_;
};

// UCS-2 text from bytes, two to a character, little-endian; an odd last byte
// is dropped. The text ends at the first NUL character, if any.
std::u16string TextOf(const std::vector<uint8_t> &Bytes);

// A copy of Text with its terminating NUL in a heap block of exactly that
// size, so that the sanitizer sees any read beyond the terminator.
std::unique_ptr<CHAR16[]> ExactText(const std::u16string &Text);

// A heap block of exactly Bytes' size holding them.
std::unique_ptr<uint8_t[]> ExactBytes(const std::vector<uint8_t> &Bytes);

}  // namespace fuzz
