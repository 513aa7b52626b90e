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
  FUZZ_REQUIRE(
      TableSize <= BlockSize - 4 && ReadAt<UINT32>(Table, TableSize) == TarqS3TableEndMarker,
      "a table handed over without its end marker");
}

// What the input sets before the table is reached: flags, the requested
// table size, the record's count (for a table another driver made), the
// header bytes and the request at the close (when flagged).
struct Setting {
  uint16_t Flags = 0;
  UINT64 Requested = 0;
  UINT32 OtherRefCount = 0;
  std::vector<uint8_t> Header;
  bool RequestChanges = false;
  UINT64 LaterRequest = 0;
};

Setting ReadSetting(fuzz::Input &In) {
  Setting S;
  S.Flags = In.U16();
  // Sizes the pool can give, or sizes beyond what it has (4 GiB and up).
  S.Requested = (S.Flags & 0x8000) ? In.U64() | (UINT64{1} << 32) : In.U32() % 0x12000;
  S.OtherRefCount = In.U32();
  S.Header = In.Bytes(In.U8() % (HeaderSize + 17));
  // PCD 1638 is a dynamic setting: the platform may change it after start-up.
  S.RequestChanges = (S.Flags & 0x0200) != 0;
  S.LaterRequest = S.RequestChanges ? In.U32() % 0x40000 : 0;
  return S;
}

// The platform around the library: SMM communication and the S3 table's
// handler, the communicate buffer, the ready-to-lock protocol.
struct Platform {
  sim::SmmCommunication Smm;
  sim::S3TableSmmHandler Handler{Smm};
  std::unique_ptr<uint8_t[]> CommBuffer{new uint8_t[40]};
  int ReadyToLock = 0;
};

void SetUpPlatform(sim::Firmware &Fw, Platform &Around, const Setting &S) {
  if (!(S.Flags & 0x0001)) {
    Fw.InstallProtocol(gEfiSmmCommunicationProtocolGuid, Around.Smm.Protocol());
  }
  if (!(S.Flags & 0x0002)) {
    Fw.pcd.SetPi(S3CommBufferTokenSpaceGuid, PcdS3CommBufferAddress,
                 reinterpret_cast<uintptr_t>(Around.CommBuffer.get()));
  }
  if (S.Flags & 0x0004) {
    Fw.InstallProtocol(gEfiDxeSmmReadyToLockProtocolGuid, &Around.ReadyToLock);
  }
  if (!(S.Flags & 0x0008)) {
    TarqCfgPcdBufLibDxeConstructor();  // both PCD protocols: stops on
  }
}

// A record and table that another driver made and shares through the PCDs.
void ShareAnotherDriversTable(sim::Firmware &Fw, const Setting &S) {
  const UINT64 TableBytes =
      (S.Requested < TarqS3MinTableSize ? TarqS3MinTableSize : S.Requested) + 4;
  auto *Record =
      static_cast<TarqS3LibPrivateData *>(AllocateZeroedPool(EfiRuntimeServicesData, RecordSize));
  Record->RefCount = S.OtherRefCount;
  Fw.pcd.Set(PcdS3LibPrivateDataAddress, reinterpret_cast<uintptr_t>(Record));
  VOID *Table = nullptr;
  if (S.Requested >= (UINT64{1} << 20) ||
      EFI_ERROR(Fw.pool.Allocate(EfiRuntimeServicesData, TableBytes, &Table))) {
    return;
  }
  // A fresh table as that driver made it, or with the input's header already
  // when this driver attaches.
  auto *Bytes = static_cast<uint8_t *>(Table);
  std::memset(Bytes, 0, TableBytes);
  WriteAt<UINT32>(Bytes, SignatureOffset, TarqS3TableSignature);
  WriteAt<UINT32>(Bytes, 4, TarqS3TableVersion);
  WriteAt<UINT64>(Bytes, TableSizeOffset, TableBytes - 4);
  WriteAt<UINT64>(Bytes, NextFreeOffset, HeaderSize);
  if ((S.Flags & 0x0400) && !S.Header.empty()) {
    std::memcpy(Bytes, S.Header.data(),
                S.Header.size() < TableBytes ? S.Header.size() : TableBytes);
  }
  PutEndMarker(Bytes, TableBytes);
  Fw.pcd.Set(PcdS3LibTableAddress, reinterpret_cast<uintptr_t>(Table));
  if (!(S.Flags & 0x0020)) {
    Record->TableHeader = reinterpret_cast<uintptr_t>(Table);
  }
}

// The table the record names, as a pool block.
struct TableBlock {
  uint8_t *Table = nullptr;
  size_t BlockSize = 0;
};

// The input's header over the table's, its writes of 32-bit values (offset,
// value; four at most), and the end marker where the header says, if asked
// for; a debug agent that puts the table right at a stop, if asked for.
TableBlock OverwriteTable(fuzz::Board &Board, fuzz::Input &In, const Setting &S,
                          const TarqS3LibPrivateData *Record) {
  TableBlock Block;
  if (Record == nullptr || Record->TableHeader == 0) {
    return Block;
  }
  uint8_t *Table = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Record->TableHeader));
  FUZZ_REQUIRE(Board.fw.pool.Owns(Table), "the record names a table that is not a pool block");
  const size_t BlockSize = Board.fw.pool.Info(Table).Size;
  if (!S.Header.empty()) {
    std::memcpy(Table, S.Header.data(), S.Header.size() < BlockSize ? S.Header.size() : BlockSize);
  }
  for (int Write = 0; Write < 4 && !In.Empty(); ++Write) {
    const size_t At = In.U32() % (BlockSize - 3);
    WriteAt<UINT32>(Table, At, In.U32());
  }
  if (S.Flags & 0x0040) {
    PutEndMarker(Table, BlockSize);
  }
  if (S.Flags & 0x0080) {
    Board.machine.DebugAgentAction = [Table, BlockSize] {
      WriteAt<UINT32>(Table, SignatureOffset, TarqS3TableSignature);
      PutEndMarker(Table, BlockSize);
    };
  }
  return {Table, BlockSize};
}

// TarqS3LibTableCheck passes a sound table only.
void CheckTheCheck(const TableBlock &Block) {
  const UINT32 Check = TarqS3LibTableCheck();
  FUZZ_REQUIRE(Check == 0 || Check == TarqS3TableUnsound, "TarqS3LibTableCheck's answer");
  if (Check != 0) {
    return;
  }
  FUZZ_REQUIRE(Block.Table != nullptr, "a missing table passed the check");
  const uint8_t *Table = Block.Table;
  const UINT64 TableSize = ReadAt<UINT64>(Table, TableSizeOffset);
  FUZZ_REQUIRE(ReadAt<UINT32>(Table, SignatureOffset) == TarqS3TableSignature &&
                   TableSize <= Block.BlockSize - 4 &&
                   ReadAt<UINT32>(Table, TableSize) == TarqS3TableEndMarker &&
                   ReadAt<UINT64>(Table, NextFreeOffset) <= Block.BlockSize - 2,
               "an unsound table passed the check");
}

// Ready to boot: the owner's event runs the hand-over; an instance without
// the events is handed the callback once, as its owner's event would run it.
void ReadyToBoot(sim::Firmware &Fw) {
  if (mCloseTableEvent != nullptr) {
    Fw.SignalEventGroup(gEfiEventReadyToBootGuid);
  } else {
    TarqS3SaveCloseTableCallBack(nullptr, nullptr);
  }
}

// A table the hand-over closed is freed and reached SMM; any other stays.
void CheckTheClose(sim::Firmware &Fw, const Platform &Around, const TarqS3LibPrivateData *Record,
                   const TableBlock &Block) {
  if (Record != nullptr && Record->TableClosed == 1) {
    FUZZ_REQUIRE(Block.Table != nullptr && !Fw.pool.Owns(Block.Table),
                 "a closed table was not freed");
    CheckHandOver(Around.Smm, Around.Handler, Record, Block.BlockSize);
  } else {
    FUZZ_REQUIRE(Block.Table == nullptr || Fw.pool.Owns(Block.Table),
                 "a table freed without being handed over");
  }
}

// A driver with the library that starts after the hand-over, from a shell or
// a boot option: it owns the events when the count is back at 1. The record
// still names the freed table; nothing may read or free it.
void StartALaterDriver(sim::Firmware &Fw, const Platform &Around, const Setting &S) {
  const size_t Messages = Around.Smm.Messages().size();
  const size_t Blocks = Fw.pool.Outstanding();
  const uint64_t Allocations = Fw.pool.AllocationCount(), Frees = Fw.pool.FreeCount();
  sim::ImageInstance::Fresh().Load();
  CacheFirmwareTables(Fw.SystemTable());
  if (!(S.Flags & 0x0008)) {
    TarqCfgPcdBufLibDxeConstructor();
  }
  TarqS3SaveLibConstructor();
  FUZZ_REQUIRE(TarqS3LibTableCheck() == TarqS3TableUnsound,
               "a closed table passed a later driver's check");
  ReadyToBoot(Fw);
  FUZZ_REQUIRE(Around.Smm.Messages().size() == Messages, "a closed table handed over again");
  FUZZ_REQUIRE(Fw.pool.Outstanding() == Blocks && Fw.pool.AllocationCount() == Allocations &&
                   Fw.pool.FreeCount() == Frees,
               "a driver started after the hand-over made or freed a block");
  TarqS3SaveLibDestructor();
}

// Left: the record and the table when it was not handed over, and the table
// of another driver that this one never reached.
void CheckTheBlocksLeft(sim::Firmware &Fw, const TarqS3LibPrivateData *Record,
                        const TableBlock &Block) {
  for (const auto &[Held, Info] : Fw.pool.Blocks()) {
    const bool Known = Held == Record || Held == Block.Table ||
                       reinterpret_cast<uintptr_t>(Held) == Fw.pcd.Get(PcdS3LibTableAddress);
    FUZZ_REQUIRE(Known && Info.Type == EfiRuntimeServicesData,
                 "a block left behind: " + Fw.pool.Describe());
  }
}

}  // namespace

// Input: the setting (ReadSetting), then the writes into the table
// (OverwriteTable).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const Setting S = ReadSetting(In);

  fuzz::Board Board;
  sim::Firmware &Fw = Board.fw;
  Fw.pcd.Set(PcdS3LibTableSize, S.Requested);
  Platform Around;
  SetUpPlatform(Fw, Around, S);
  if (S.Flags & 0x0010) {
    ShareAnotherDriversTable(Fw, S);
  }
  TarqS3SaveLibConstructor();
  if (S.RequestChanges) {
    Fw.pcd.Set(PcdS3LibTableSize, S.LaterRequest);
  }

  TarqS3LibPrivateData *Record = mTarqS3LibPrivateData;
  const TableBlock Block = OverwriteTable(Board, In, S, Record);
  CheckTheCheck(Block);
  ReadyToBoot(Fw);
  Board.machine.DebugAgentAction = nullptr;  // the table may be gone
  CheckTheClose(Fw, Around, Record, Block);
  if (S.Flags & 0x0100) {
    TarqS3SaveLibDestructor();
  }
  if ((S.Flags & 0x0800) && Record != nullptr && Record->TableClosed == 1) {
    StartALaterDriver(Fw, Around, S);
  }
  CheckTheBlocksLeft(Fw, Record, Block);
  return 0;
}
