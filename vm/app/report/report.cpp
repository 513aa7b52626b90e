#include "report.h"

#include "testkit/uefi_print.h"
#include "vm/app/base/console.h"
#include "vm/app/base/list.h"
#include "vm/app/base/memory.h"
#include "vm/app/base/text.h"

namespace {
struct Note {
  const CHAR8 *Label;
  TextBuilder Text;
};
List<Note> mNotes[ReportSectionCount];
// The width and label column of the lines being printed: the summary's
// while PrintReport prints it, the details' otherwise.
UINTN mWidth = ReportWidth;
UINTN mLabelWidth = ReportLabelWidth;

constexpr const CHAR8 *Headings[ReportSectionCount] = {
    nullptr, nullptr, "The platform the driver found, and its start-up",
    "The S3 hand-over (ready-to-lock, then ready-to-boot)"};

VOID AddV(TextBuilder &Builder, const CHAR8 *Format, VA_LIST Marker) {
  CHAR8 Piece[512];
  const UINTN Length = UefiFormatV(Piece, sizeof(Piece), Format, Marker);
  if (Builder.Chars.Count != 0) {
    --Builder.Chars.Count;  // the terminating NUL
  }
  for (UINTN Index = 0; Index < Length; ++Index) {
    Builder.Chars.Add(Piece[Index]);
  }
  Builder.Chars.Add(0);
}

VOID PrintSection(ReportSection Section) {
  for (UINTN Index = 0; Index < mNotes[Section].Count; ++Index) {
    const Note &Line = mNotes[Section][Index];
    ReportLabelledText(Line.Label, Line.Text.Text());
  }
}

// The length of the piece of Text that fits Room columns: up to a space
// (or, in a word longer than the room, a slash), or cut at Room.
UINTN PieceLength(const CHAR8 *Text, UINTN Room) {
  const UINTN Length = TextLength(Text);
  if (Length <= Room) {
    return Length;
  }
  for (UINTN At = Room; At > 0; --At) {
    if (Text[At] == ' ') {
      return At;
    }
  }
  for (UINTN At = Room; At > 0; --At) {
    if (Text[At - 1] == '/') {
      return At;
    }
  }
  return Room;
}

// Prints Text with First before its first line and Rest before the others.
VOID PrintWrapped(const CHAR8 *First, const CHAR8 *Rest, const CHAR8 *Text) {
  const CHAR8 *Lead = First;
  const CHAR8 *At = Text;
  do {
    const UINTN Room = mWidth - TextLength(Lead);
    const UINTN Length = PieceLength(At, Room);
    CHAR8 Piece[ReportWidth + 1];
    CopyBytes(Piece, At, Length);
    Piece[Length] = 0;
    ReportLine("%a%a", Lead, Piece);
    Lead = Rest;
    At += Length;
    while (*At == ' ') {
      ++At;
    }
  } while (*At != 0);
}

VOID Spaces(CHAR8 *Buffer, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    Buffer[Index] = ' ';
  }
  Buffer[Count] = 0;
}
}  // namespace

VOID TextBuilder::Add(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  AddV(*this, Format, Marker);
  VA_END(Marker);
}

VOID TextBuilder::AddListed(const CHAR8 *Format, ...) {
  if (!Empty()) {
    Add(", ");
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  AddV(*this, Format, Marker);
  VA_END(Marker);
}

VOID TextBuilder::Free() {
  if (Chars.Items != nullptr) {
    HarnessFree(Chars.Items);
  }
  Chars = {};
}

VOID ReportNote(ReportSection Section, const CHAR8 *Label, const CHAR8 *Format, ...) {
  Note &Line = mNotes[Section].Add({Label, {}});
  VA_LIST Marker;
  VA_START(Marker, Format);
  AddV(Line.Text, Format, Marker);
  VA_END(Marker);
}

VOID ReportAppend(ReportSection Section, const CHAR8 *Format, ...) {
  if (mNotes[Section].Count == 0) {
    mNotes[Section].Add({nullptr, {}});
  }
  TextBuilder &Text = mNotes[Section][mNotes[Section].Count - 1].Text;
  if (!Text.Empty()) {
    Text.Add("; ");
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  AddV(Text, Format, Marker);
  VA_END(Marker);
}

VOID ReportLine(const CHAR8 *Format, ...) {
  CHAR8 Line[ReportWidth + 1];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UefiFormatV(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  PrintLine("report: %a", Line);
}

VOID ReportHeading(const CHAR8 *Format, ...) {
  CHAR8 Line[ReportWidth + 1];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UefiFormatV(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  ReportLine("");
  ReportLine("%a", Line);
}

VOID ReportLabelledText(const CHAR8 *Label, const CHAR8 *Text) {
  const UINTN Column = 2 + mLabelWidth + 2;
  if (Label != nullptr && TextLength(Label) > mLabelWidth) {
    Fail("the report label \"%a\" is wider than its column", Label);
  }
  CHAR8 First[2 + ReportLabelWidth + 2 + 1];
  CHAR8 Rest[2 + ReportLabelWidth + 2 + 3];
  Spaces(First, Column);
  Spaces(Rest, Column + 2);
  if (Label != nullptr) {
    CopyBytes(First + 2, Label, TextLength(Label));
  }
  PrintWrapped(First, Rest, Text);
}

VOID ReportLabelled(const CHAR8 *Label, const CHAR8 *Format, ...) {
  TextBuilder Text{};
  VA_LIST Marker;
  VA_START(Marker, Format);
  AddV(Text, Format, Marker);
  VA_END(Marker);
  ReportLabelledText(Label, Text.Text());
  Text.Free();
}

VOID ReportIndentedText(UINTN Indent, UINTN Hang, const CHAR8 *Text) {
  CHAR8 First[48];
  CHAR8 Rest[48];
  Spaces(First, MinValue<UINTN>(Indent, 40));
  Spaces(Rest, MinValue<UINTN>(Indent + Hang, 40));
  PrintWrapped(First, Rest, Text);
}

VOID ReportIndented(UINTN Indent, UINTN Hang, const CHAR8 *Format, ...) {
  TextBuilder Text{};
  VA_LIST Marker;
  VA_START(Marker, Format);
  AddV(Text, Format, Marker);
  VA_END(Marker);
  ReportIndentedText(Indent, Hang, Text.Text());
  Text.Free();
}

VOID PrintReport(VOID (*SummaryMiddle)(), VOID (*HostDetails)()) {
  mWidth = SummaryWidth;
  mLabelWidth = SummaryLabelWidth;
  ReportLine("Summary");
  PrintSection(ReportSummaryStart);
  if (SummaryMiddle != nullptr) {
    SummaryMiddle();
  }
  PrintSection(ReportSummaryEnd);
  ReportLine("(the details follow)");
  mWidth = ReportWidth;
  mLabelWidth = ReportLabelWidth;
  constexpr ReportSection Sections[] = {ReportStartUp, ReportHandOver};
  for (const ReportSection Section : Sections) {
    if (Section == ReportHandOver && HostDetails != nullptr) {
      HostDetails();
    }
    ReportHeading("%a", Headings[Section]);
    if (mNotes[Section].Count == 0) {
      ReportLine("  (nothing seen)");
    }
    PrintSection(Section);
  }
}
