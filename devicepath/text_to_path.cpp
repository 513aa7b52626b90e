// Conversion of the UEFI text form of a device path into a binary path: the
// text is cut into instances and nodes on a working copy, each node text is
// looked up in the keyword table and built, and the nodes are appended one by
// one to the path built so far.
#include "devicepath/node_fields.h"
#include "frame/memory.h"
#include "frame/pool.h"

namespace {

constexpr EFI_DEVICE_PATH_PROTOCOL EndInstanceNode = {
    END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {4, 0}};

// A new block holding Count characters of Text and a terminating NUL.
CHAR16 *DuplicateText(const CHAR16 *Text, UINTN Count) {
  auto *Copy = static_cast<CHAR16 *>(AllocateBootPool((Count + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyBuffer(Copy, Text, Count * sizeof(CHAR16));
    Copy[Count] = 0;
  }
  return Copy;
}

// Appends Node (which may be null) to the path built so far and releases
// both: Path holds the result from then on, null when the append refuses.
VOID AppendAndRelease(PoolBlock<EFI_DEVICE_PATH_PROTOCOL> &Path, EFI_DEVICE_PATH_PROTOCOL *Node) {
  const PoolBlock<EFI_DEVICE_PATH_PROTOCOL> Appended(Node);
  Path.Reset(DevicePathAppendNode(Path.Get(), Node));
}

BOOLEAN IsNodeSeparator(CHAR16 Character) { return Character == u'/' || Character == u','; }

// TRUE when NodeText begins with Keyword followed at once by '('.
BOOLEAN KeywordBegins(const CHAR16 *NodeText, const CHAR16 *Keyword, UINTN *OpenIndex) {
  UINTN Index = 0;
  for (; Keyword[Index] != 0; ++Index) {
    if (NodeText[Index] != Keyword[Index]) {
      return FALSE;  // also at the node text's terminator
    }
  }
  *OpenIndex = Index;
  return NodeText[Index] == u'(';
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL *DevicePathParseText(const CHAR16 *Text) {
  if (Text == nullptr || Text[0] == 0) {
    return nullptr;
  }
  PoolBlock<EFI_DEVICE_PATH_PROTOCOL> Path(
      AllocateCopyBootPool(sizeof(EndEntireNode), &EndEntireNode));
  if (Path.Get() == nullptr) {
    return nullptr;
  }
  const PoolBlock<CHAR16> WorkingCopy(DuplicateText(Text, TextLength(Text)));
  if (WorkingCopy.Get() == nullptr) {
    return nullptr;
  }

  CHAR16 *Cursor = WorkingCopy.Get();
  BOOLEAN IsInstanceEnd = FALSE;
  for (;;) {
    CHAR16 *NodeText = TakeNodeText(&Cursor, &IsInstanceEnd);
    if (NodeText == nullptr) {
      break;
    }
    AppendAndRelease(Path, DeviceNodeParseText(NodeText));
    if (IsInstanceEnd) {
      auto *EndInstance = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
          AllocateCopyBootPool(sizeof(EndInstanceNode), &EndInstanceNode));
      if (EndInstance == nullptr) {
        return nullptr;
      }
      AppendAndRelease(Path, EndInstance);
    }
  }
  return Path.Release();
}

CHAR16 *TakeNodeText(CHAR16 **Cursor, BOOLEAN *IsInstanceEnd) {
  CHAR16 *Scan = *Cursor;
  if (*Scan == 0) {
    return nullptr;
  }
  while (IsNodeSeparator(*Scan) || *Scan == u'(' || *Scan == u')') {
    ++Scan;
  }
  CHAR16 *Start = Scan;
  // Any depth other than 0, below zero too, turns the separators into data.
  INTN Depth = 0;
  for (; *Scan != 0; ++Scan) {
    if (*Scan == u'(') {
      ++Depth;
    } else if (*Scan == u')') {
      --Depth;
    } else if (Depth == 0 && IsNodeSeparator(*Scan)) {
      break;
    }
  }
  // The loop ends at a separator only at depth 0, so a depth other than 0
  // means the end of the text.
  if (*Scan == 0 && Depth != 0) {
    return nullptr;  // the rest of the text is unbalanced
  }
  *IsInstanceEnd = *Scan == u',';
  if (*Scan != 0) {
    *Scan = 0;
    ++Scan;
  }
  *Cursor = Scan;
  return Start;
}

EFI_DEVICE_PATH_PROTOCOL *DeviceNodeParseText(const CHAR16 *NodeText) {
  if (NodeText == nullptr || NodeText[0] == 0) {
    return nullptr;
  }
  const PoolBlock<CHAR16> NodeCopy(DuplicateText(NodeText, TextLength(NodeText)));
  if (NodeCopy.Get() == nullptr) {
    return nullptr;
  }
  for (const NodeKeyword *Entry = NodeKeywordTable; Entry->Builder != nullptr; ++Entry) {
    UINTN Open;
    if (!KeywordBegins(NodeCopy.Get(), Entry->Keyword, &Open)) {
      continue;
    }
    // The parameters end at the first ')' after the '(', balanced or not.
    const CHAR16 *Params = NodeCopy.Get();
    UINTN Close = Open + 1;
    while (Params[Close] != 0 && Params[Close] != u')') {
      ++Close;
    }
    if (Params[Close] == 0) {
      continue;
    }
    const PoolBlock<CHAR16> ParamText(DuplicateText(Params + Open + 1, Close - Open - 1));
    // Without room for the parameters the node is skipped rather than taken
    // for a file path.
    return ParamText.Get() != nullptr ? Entry->Builder(ParamText.Get()) : nullptr;
  }
  return BuildFilePathNode(NodeCopy.Get());
}

EFI_DEVICE_PATH_PROTOCOL *BuildFilePathNode(const CHAR16 *Text) {
  // The characters and their NUL as UCS-2 behind the header; a text too long
  // for a 16-bit node length is refused.
  const UINTN Count = NodeTextLength(Text);
  EFI_DEVICE_PATH_PROTOCOL *Node =
      CreateGrowingNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP,
                        sizeof(EFI_DEVICE_PATH_PROTOCOL) + (Count + 1) * sizeof(CHAR16));
  if (Node != nullptr) {
    CopyBuffer(TrailingBytes(Node), Text, (Count + 1) * sizeof(CHAR16));
  }
  return Node;
}
