// The readable report of a run, printed at its end as "report: " lines for
// the runner's --report (./board run): the start-up, what the driver did for
// the host (when the harness played it), and the S3 hand-over. The
// observations add their findings here as they make them.
#pragma once

#include "harness.h"

enum ReportSection { ReportStartUp, ReportHandOver, ReportSectionCount };

// One line of a section, under the label given (NULL: continues the label
// above). Formatted like Say.
VOID ReportNote(ReportSection Section, const CHAR8 *Label, const CHAR8 *Format, ...);

// "report: <text>", and the label column the sections share.
VOID ReportLine(const CHAR8 *Format, ...);
VOID ReportLabelled(const CHAR8 *Label, const CHAR8 *Format, ...);

// The whole report: the start-up, then Middle (the host's part, or NULL),
// then the S3 hand-over.
VOID PrintReport(VOID (*Middle)());
