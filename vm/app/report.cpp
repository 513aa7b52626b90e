#include "report.h"

namespace {
constexpr UINTN NoteCapacity = 24;
constexpr UINTN NoteSize = 320;

struct Note {
  const CHAR8 *Label;
  CHAR8 Text[NoteSize];
};
Note mNotes[ReportSectionCount][NoteCapacity];
UINTN mNoteCount[ReportSectionCount];

constexpr const CHAR8 *Headings[ReportSectionCount] = {
    "The platform the driver found, and its start-up",
    "The S3 hand-over (ready-to-lock, then ready-to-boot)"};

VOID PrintSection(ReportSection Section) {
  ReportLine("");
  ReportLine("%a", Headings[Section]);
  if (mNoteCount[Section] == 0) {
    ReportLine("  (nothing seen)");
  }
  for (UINTN Index = 0; Index < mNoteCount[Section]; ++Index) {
    const Note &Line = mNotes[Section][Index];
    ReportLabelled(Line.Label, "%a", Line.Text);
  }
}
}  // namespace

VOID ReportNote(ReportSection Section, const CHAR8 *Label, const CHAR8 *Format, ...) {
  if (mNoteCount[Section] == NoteCapacity) {
    Fail("the report's section %d is full", Section);
    return;
  }
  Note &Line = mNotes[Section][mNoteCount[Section]++];
  Line.Label = Label;
  VA_LIST Marker;
  VA_START(Marker, Format);
  UefiFormatV(Line.Text, sizeof(Line.Text), Format, Marker);
  VA_END(Marker);
}

VOID ReportLine(const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  PrintPrefixedLineV("report: ", Format, Marker);
  VA_END(Marker);
}

// Labels up to 17 characters; a long text goes on under the label column,
// cut after a "; " or ", ".
VOID ReportLabelled(const CHAR8 *Label, const CHAR8 *Format, ...) {
  constexpr UINTN Room = 92;
  CHAR8 Text[360];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UefiFormatV(Text, sizeof(Text), Format, Marker);
  VA_END(Marker);
  const CHAR8 *At = Text;
  const CHAR8 *Indent = "";
  while (TextLength(At) > Room) {
    UINTN Cut = 0;
    for (UINTN Index = Room; Index > Room / 3 && Cut == 0; --Index) {
      Cut = At[Index] == ' ' && (At[Index - 1] == ';' || At[Index - 1] == ',') ? Index : 0;
    }
    if (Cut == 0) {
      break;
    }
    CHAR8 Piece[Room + 1];
    CopyBytes(Piece, At, Cut);
    Piece[Cut] = 0;
    ReportLine("  %-18a%a%a", Label != nullptr ? Label : "", Indent, Piece);
    Label = nullptr;
    Indent = "  ";
    At += Cut + 1;
  }
  ReportLine("  %-18a%a%a", Label != nullptr ? Label : "", Indent, At);
}

VOID PrintReport(VOID (*Middle)()) {
  PrintSection(ReportStartUp);
  if (Middle != nullptr) {
    Middle();
  }
  PrintSection(ReportHandOver);
}
