// vm/app/report/: what the harness reads back after each phase
// (observations.h) and the readable report it prints at the end (this
// header), with the host's part of it (host_report.h: its summary lines in
// host_summary.cpp, its details in host_details.cpp).
//
// The readable report of a run, printed at its end as "report: " lines for
// the runner's --report (./board run). It opens with a summary of what the
// driver found, changed, refused and handed over, which the runner keeps
// within its first screen; the details follow: the start-up, what the driver
// did for the host (when the harness played it), the S3 hand-over.
//
// Every line is at most ReportWidth columns, and the summary's at most
// SummaryWidth, so that with the lines ./board run prints before it the
// summary fits a first screen of 80 columns: labelled text wraps under its
// label column, at spaces (or, in a long device path, at a slash).
#pragma once

#include "vm/app/base/list.h"

constexpr UINTN ReportWidth = 100;
constexpr UINTN SummaryWidth = 80;
// Labels fit their column: two spaces, the label, at least two spaces (the
// summary's labels are shorter, and so is its column).
constexpr UINTN ReportLabelWidth = 14;
constexpr UINTN SummaryLabelWidth = 11;
static_assert(SummaryLabelWidth <= ReportLabelWidth,
              "the summary's labels fit the details' column");

enum ReportSection {
  ReportSummaryStart,  // the summary's first lines: platform and start-up
  ReportSummaryEnd,    // its last lines: hand-over and the pool
  ReportStartUp,
  ReportHandOver,
  ReportSectionCount
};

// Text of any length, built in the firmware's pool.
struct TextBuilder {
  List<CHAR8> Chars;
  VOID Add(const CHAR8 *Format, ...);
  // ", " before every piece but the first.
  VOID AddListed(const CHAR8 *Format, ...);
  const CHAR8 *Text() const { return Chars.Count != 0 ? Chars.Items : ""; }
  BOOLEAN Empty() const { return Chars.Count <= 1; }
  VOID Free();
};

// One line of a section, under the label given (NULL: continues the label
// above). Formatted like Say; the text may be of any length.
VOID ReportNote(ReportSection Section, const CHAR8 *Label, const CHAR8 *Format, ...);

// More text for the section's last line, after "; ".
VOID ReportAppend(ReportSection Section, const CHAR8 *Format, ...);

// "report: <text>" (the text is cut at the report's width: use ReportLabelled
// or ReportIndented for text that may be longer).
VOID ReportLine(const CHAR8 *Format, ...);
// A blank line, then a heading.
VOID ReportHeading(const CHAR8 *Format, ...);
// Text under a label column, wrapped.
VOID ReportLabelled(const CHAR8 *Label, const CHAR8 *Format, ...);
VOID ReportLabelledText(const CHAR8 *Label, const CHAR8 *Text);
// Text indented by Indent columns, its continuation lines by Indent + Hang.
VOID ReportIndented(UINTN Indent, UINTN Hang, const CHAR8 *Format, ...);
VOID ReportIndentedText(UINTN Indent, UINTN Hang, const CHAR8 *Text);

// The whole report: the summary (its start, SummaryMiddle's lines, its
// end), then the start-up, Details (the host's part) and the S3 hand-over.
// Either function may be NULL.
VOID PrintReport(VOID (*SummaryMiddle)(), VOID (*Details)());
