#include "fuzz_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/services.h"
#include "sim/driver_test.h"

namespace fuzz {

namespace {

// The simulated firmware reports the faults it detects as test failures.
// Under the fuzzer there is no test to fail: each such report ends the run.
class AbortOnFailure : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult &Result) override {
    if (!Result.failed()) {
      return;
    }
    std::fprintf(stderr, "simulated firmware: %s:%d: %s\n",
                 Result.file_name() != nullptr ? Result.file_name() : "?", Result.line_number(),
                 Result.message());
    std::fflush(stderr);
    std::abort();
  }
};

// Boards are built again and again in one process; the static flag keeps a second listener from
// being appended. The gtest listener list owns the object.
void InstallFailureHook() {
  static bool Installed = false;
  if (!Installed) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
    Installed = true;
  }
}

}  // namespace

void Fail(const std::string &What) {
  std::fprintf(stderr, "fuzz check failed: %s\n", What.c_str());
  std::fflush(stderr);
  std::abort();
}

// The hook goes in first, so that a fault during the remaining set-up aborts too. The driver is
// reloaded before the tables are cached, since reloading resets its module state.
Board::Board() {
  InstallFailureHook();
  sim::ReloadDriverImage();
  fw.InstallStandardPlatform();
  CacheFirmwareTables(fw.SystemTable());
  machine.DebugAgentAnswer = 1;
}

Board::~Board() = default;

void Board::RequirePoolEmpty(const char *Where) const {
  FUZZ_REQUIRE(fw.pool.Outstanding() == 0,
               std::string("leak after ") + Where + ": " + fw.pool.Describe());
}

uint8_t Input::U8() {
  if (size_ == 0) {
    return 0;
  }
  --size_;
  return *data_++;
}

uint16_t Input::U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
uint32_t Input::U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
uint64_t Input::U64() { return U32() | static_cast<uint64_t>(U32()) << 32; }

std::vector<uint8_t> Input::Bytes(size_t Count) {
  // A count beyond the rest is cut: asking for 500 with 3 left yields 3.
  if (Count > size_) {
    Count = size_;
  }
  std::vector<uint8_t> Out(data_, data_ + Count);
  data_ += Count;
  size_ -= Count;
  return Out;
}

std::u16string TextOf(const std::vector<uint8_t> &Bytes) {
  std::u16string Text;
  // Comparing At + 1 avoids size() - 1, which would wrap for empty input.
  for (size_t At = 0; At + 1 < Bytes.size(); At += 2) {
    const char16_t Unit = static_cast<char16_t>(Bytes[At] | Bytes[At + 1] << 8);
    if (Unit == 0) {
      break;
    }
    Text.push_back(Unit);
  }
  return Text;
}

std::unique_ptr<CHAR16[]> ExactText(const std::u16string &Text) {
  std::unique_ptr<CHAR16[]> Copy(new CHAR16[Text.size() + 1]);
  std::copy(Text.begin(), Text.end(), Copy.get());
  Copy[Text.size()] = 0;
  return Copy;
}

std::unique_ptr<uint8_t[]> ExactBytes(const std::vector<uint8_t> &Bytes) {
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Bytes.empty() ? 1 : Bytes.size()]);
  // An empty vector's data() may be null, which memcpy must not receive even for zero bytes.
  if (!Bytes.empty()) {
    std::memcpy(Copy.get(), Bytes.data(), Bytes.size());
  }
  return Copy;
}

}  // namespace fuzz
