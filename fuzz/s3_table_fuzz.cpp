// TarqS3LibTableCheck and the close-table callback on S3 tables whose bytes
// come from the input: the table this driver's start-up made, or one that
// another driver made and shares through the PCDs, overwritten with any
// header, entries and end marker. The platform around it varies too: stops
// on or off (a debug agent takes every stop over and may put the table
// right), the communicate buffer there or not, SMM communication there or not,
// the requested table size (PCD 1638) changed between start-up and the
// close, and a second driver with the library started after the hand-over,
// as the owner of the events or not.
//
// Whatever the table holds, the check and the hand-over stay inside the table
// block; a table the check passes is terminated inside its block and handed
// to SMM, then freed; any other stays allocated; a closed table is never read,
// handed over or freed again; the pool holds nothing else.
#include <cstring>
#include <memory>
#include <vector>

#include "frame/config_record.h"
#include "frame/pool.h"
#include "frame/services.h"
#include "fuzz_support.h"
#include "protocol/smm_communication.h"
#include "s3save/s3_events.h"
#include "s3save/s3_save_lib.h"
#include "s3save/s3_shared.h"
#include "s3save/s3_table.h"
#include "sim/image_instance.h"
#include "sim/observed.h"
#include "sim/smm_communication.h"

namespace {

constexpr size_t HeaderSize = 48;
constexpr size_t SignatureOffset = 0, TableSizeOffset = 32, NextFreeOffset = 40;
constexpr size_t RecordSize = 24;

using sim::ReadAt;
using sim::WriteAt;

// The end marker at the offset the header's TableSize names, where that lies
// inside the block.
void PutEndMarker(uint8_t *Table, size_t BlockSize) {
  const UINT64 At = ReadAt<UINT64>(Table, TableSizeOffset);
  if (At <= BlockSize - 4) {
    WriteAt<UINT32>(Table, At, TarqS3TableEndMarker);
  }
}

// What a sound table handed over looks like to the SMM handler.
void CheckHandOver(const sim::SmmCommunication &Smm, const sim::S3TableSmmHandler &Handler,
                   const TarqS3LibPrivateData *Record, size_t BlockSize) {
  FUZZ_REQUIRE(Smm.Messages().size() == 1 && Smm.Messages()[0].CommSize == 40,
                "a closed table without one 40-byte message");
  FUZZ_REQUIRE(Handler.Views().size() == 1, "the handler did not see the table");
  const sim::S3HandlerView &View = Handler.Views()[0];
  FUZZ_REQUIRE(View.MessageLength == 16 && View.Command == 1 && View.Reserved == 0 &&
                    View.RecordAddress == reinterpret_cast<uintptr_t>(Record),
                "the message does not name the record");
  FUZZ_REQUIRE(View.Table.size() == BlockSize, "the handler did not reach the whole table");
  const uint8_t *Table = View.Table.data();
  const UINT64 Next = ReadAt<UINT64>(Table, NextFreeOffset);
  FUZZ_REQUIRE(ReadAt<UINT32>(Table, SignatureOffset) == TarqS3TableSignature &&
                    Next <= BlockSize - 2 && ReadAt<UINT16>(Table, Next) == 0xFFFF,
                "a table handed over without its signature or terminator");
  const UINT64 TableSize = ReadAt<UINT64>(Table, TableSizeOffset);
  FUZZ_REQUIRE(TableSize <= BlockSize - 4 && ReadAt<UINT32>(Table, TableSize) == TarqS3TableEndMarker,
                "a table handed over without its end marker");
}

}  // namespace

// Input: flags, the requested table size, the record's count (for a table
// another driver made), the header bytes, the request at the close (when
// flagged), then writes of 32-bit values into the table (offset, value), four
// at most.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const uint16_t Flags = In.U16();
  // Sizes the pool can give, or sizes beyond what it has (4 GiB and up).
  const UINT64 Requested = (Flags & 0x8000) ? In.U64() | (UINT64{1} << 32) : In.U32() % 0x12000;
  const UINT32 OtherRefCount = In.U32();
  const std::vector<uint8_t> Header = In.Bytes(In.U8() % (HeaderSize + 17));
  // PCD 1638 is a dynamic setting: the platform may change it after start-up.
  const bool RequestChanges = (Flags & 0x0200) != 0;
  const UINT64 LaterRequest = RequestChanges ? In.U32() % 0x40000 : 0;

  fuzz::Board Board;
  sim::Firmware &Fw = Board.fw;
  Fw.pcd.Set(PcdS3LibTableSize, Requested);
  sim::SmmCommunication Smm;
  sim::S3TableSmmHandler Handler(Smm);
  if (!(Flags & 0x0001)) {
    Fw.InstallProtocol(gEfiSmmCommunicationProtocolGuid, Smm.Protocol());
  }
  std::unique_ptr<uint8_t[]> CommBuffer(new uint8_t[40]);
  if (!(Flags & 0x0002)) {
    Fw.pcd.SetPi(S3CommBufferTokenSpaceGuid, PcdS3CommBufferAddress, reinterpret_cast<uintptr_t>(CommBuffer.get()));
  }
  int ReadyToLock = 0;
  if (Flags & 0x0004) {
    Fw.InstallProtocol(gEfiDxeSmmReadyToLockProtocolGuid, &ReadyToLock);
  }
  if (!(Flags & 0x0008)) {
    TarqCfgPcdBufLibDxeConstructor();  // both PCD protocols: stops on
  }

  // A record and table that another driver made, or none yet.
  if (Flags & 0x0010) {
    const UINT64 TableBytes = (Requested < TarqS3MinTableSize ? TarqS3MinTableSize : Requested) + 4;
    auto *Record = static_cast<TarqS3LibPrivateData *>(AllocateZeroedPool(EfiRuntimeServicesData, RecordSize));
    Record->RefCount = OtherRefCount;
    Fw.pcd.Set(PcdS3LibPrivateDataAddress, reinterpret_cast<uintptr_t>(Record));
    VOID *Table = nullptr;
    if (Requested < (UINT64{1} << 20) &&
        !EFI_ERROR(Fw.pool.Allocate(EfiRuntimeServicesData, TableBytes, &Table))) {
      // A fresh table as that driver made it, or with the input's header
      // already when this driver attaches.
      auto *Bytes = static_cast<uint8_t *>(Table);
      std::memset(Bytes, 0, TableBytes);
      WriteAt<UINT32>(Bytes, SignatureOffset, TarqS3TableSignature);
      WriteAt<UINT32>(Bytes, 4, TarqS3TableVersion);
      WriteAt<UINT64>(Bytes, TableSizeOffset, TableBytes - 4);
      WriteAt<UINT64>(Bytes, NextFreeOffset, HeaderSize);
      if ((Flags & 0x0400) && !Header.empty()) {
        std::memcpy(Bytes, Header.data(), Header.size() < TableBytes ? Header.size() : TableBytes);
      }
      PutEndMarker(Bytes, TableBytes);
      Fw.pcd.Set(PcdS3LibTableAddress, reinterpret_cast<uintptr_t>(Table));
      if (!(Flags & 0x0020)) {
        Record->TableHeader = reinterpret_cast<uintptr_t>(Table);
      }
    }
  }
  TarqS3SaveLibConstructor();
  if (RequestChanges) {
    Fw.pcd.Set(PcdS3LibTableSize, LaterRequest);
  }

  TarqS3LibPrivateData *Record = mTarqS3LibPrivateData;
  uint8_t *Table = nullptr;
  size_t BlockSize = 0;
  if (Record != nullptr && Record->TableHeader != 0) {
    Table = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Record->TableHeader));
    FUZZ_REQUIRE(Fw.pool.Owns(Table), "the record names a table that is not a pool block");
    BlockSize = Fw.pool.Info(Table).Size;
    // The input's header over the table's, its writes, and the end marker
    // where the header says, if asked for.
    if (!Header.empty()) {
      std::memcpy(Table, Header.data(), Header.size() < BlockSize ? Header.size() : BlockSize);
    }
    for (int Write = 0; Write < 4 && !In.Empty(); ++Write) {
      const size_t At = In.U32() % (BlockSize - 3);
      WriteAt<UINT32>(Table, At, In.U32());
    }
    if (Flags & 0x0040) {
      PutEndMarker(Table, BlockSize);
    }
    // An agent that takes a stop over and puts the table right.
    if (Flags & 0x0080) {
      Board.machine.DebugAgentAction = [Table, BlockSize] {
        WriteAt<UINT32>(Table, SignatureOffset, TarqS3TableSignature);
        PutEndMarker(Table, BlockSize);
      };
    }
  }

  const UINT32 Check = TarqS3LibTableCheck();
  FUZZ_REQUIRE(Check == 0 || Check == TarqS3TableUnsound, "TarqS3LibTableCheck's answer");
  if (Check == 0) {
    FUZZ_REQUIRE(Table != nullptr, "a missing table passed the check");
    const UINT64 TableSize = ReadAt<UINT64>(Table, TableSizeOffset);
    FUZZ_REQUIRE(ReadAt<UINT32>(Table, SignatureOffset) == TarqS3TableSignature &&
                      TableSize <= BlockSize - 4 && ReadAt<UINT32>(Table, TableSize) == TarqS3TableEndMarker &&
                      ReadAt<UINT64>(Table, NextFreeOffset) <= BlockSize - 2,
                  "an unsound table passed the check");
  }

  // Ready to boot: the owner's event runs the hand-over; an instance without
  // the events is handed the callback once, as its owner's event would run it.
  if (mCloseTableEvent != nullptr) {
    Fw.SignalEventGroup(gEfiEventReadyToBootGuid);
  } else {
    TarqS3SaveCloseTableCallBack(nullptr, nullptr);
  }
  Board.machine.DebugAgentAction = nullptr;  // the table may be gone
  if (Record != nullptr && Record->TableClosed == 1) {
    FUZZ_REQUIRE(Table != nullptr && !Fw.pool.Owns(Table), "a closed table was not freed");
    CheckHandOver(Smm, Handler, Record, BlockSize);
  } else {
    FUZZ_REQUIRE(Table == nullptr || Fw.pool.Owns(Table), "a table freed without being handed over");
  }
  if (Flags & 0x0100) {
    TarqS3SaveLibDestructor();
  }

  // A driver with the library that starts after the hand-over, from a shell
  // or a boot option: it owns the events when the count is back at 1. The
  // record still names the freed table; nothing may read or free it.
  if ((Flags & 0x0800) && Record != nullptr && Record->TableClosed == 1) {
    const size_t Messages = Smm.Messages().size();
    const size_t Blocks = Fw.pool.Outstanding();
    const uint64_t Allocations = Fw.pool.AllocationCount(), Frees = Fw.pool.FreeCount();
    sim::ImageInstance::Fresh().Load();
    CacheFirmwareTables(Fw.SystemTable());
    if (!(Flags & 0x0008)) {
      TarqCfgPcdBufLibDxeConstructor();
    }
    TarqS3SaveLibConstructor();
    FUZZ_REQUIRE(TarqS3LibTableCheck() == TarqS3TableUnsound, "a closed table passed a later driver's check");
    if (mCloseTableEvent != nullptr) {
      Fw.SignalEventGroup(gEfiEventReadyToBootGuid);
    } else {
      TarqS3SaveCloseTableCallBack(nullptr, nullptr);
    }
    FUZZ_REQUIRE(Smm.Messages().size() == Messages, "a closed table handed over again");
    FUZZ_REQUIRE(Fw.pool.Outstanding() == Blocks && Fw.pool.AllocationCount() == Allocations &&
                      Fw.pool.FreeCount() == Frees,
                  "a driver started after the hand-over made or freed a block");
    TarqS3SaveLibDestructor();
  }

  // Left: the record and the table when it was not handed over, and the
  // table of another driver that this one never reached.
  for (const auto &[Block, Info] : Fw.pool.Blocks()) {
    const bool Known = Block == Record || Block == Table ||
                       reinterpret_cast<uintptr_t>(Block) == Fw.pcd.Get(PcdS3LibTableAddress);
    FUZZ_REQUIRE(Known && Info.Type == EfiRuntimeServicesData, "a block left behind: " + Fw.pool.Describe());
  }
  return 0;
}
