#pragma once

#include "meetings/store/meet_item.h"

#include <QString>

#include <functional>

class QWidget;

// Saves one meeting's summary as a PDF file where the user chooses: the
// title, a line with the date and the summary style, then the summary as the
// markdown styler prints it. Called on the main thread; the file is laid out
// and written on a worker, so the window stays responsive meanwhile.
namespace MeetSummaryPDFExporter {

// Asks for the file with a save dialog, window-modal on `window` (returns
// at once; the file is written after the dialog is accepted) or, without a
// window, modal (returns when the dialog has closed and the file is
// written). An item without a summary does nothing; cancelling writes,
// logs and sends nothing. A file that could not be written shows an error
// message. `started` runs when the writing begins and `written` when it has
// ended (true when the file is there), on the main thread.
struct Progress {
  std::function<void()> started;
  std::function<void(bool ok)> written;
};
void exportSummary(const MeetItem& item, QWidget* window, Progress progress = {});

// The same once the file is chosen: writes the PDF at `path` without asking
// (the dialog's acceptance comes here), with the same logging, error message
// and progress. With `window` it returns at once, without one once the file
// is written. An item without a summary does nothing.
void exportSummaryTo(const MeetItem& item, const QString& path, QWidget* window, Progress progress = {});

// The name the dialog proposes: the title with "/" and ":" made "-", " – "
// and the creation date (local "yyyy-MM-dd"), ".pdf".
QString proposedFileName(const MeetItem& item);

}  // namespace MeetSummaryPDFExporter
