#pragma once

#include "meetings/store/meet_item.h"

#include <QString>

class QWidget;

// Saves one meeting's summary as a PDF file where the user chooses: the
// title, a line with the date and the summary style, then the summary as the
// markdown styler prints it. Main thread.
namespace MeetSummaryPDFExporter {

// Asks for the file with a save dialog, window-modal on `window` (returns
// at once; the file is written when the dialog is accepted) or, without a
// window, modal (returns when the dialog has closed and the file is
// written). An item without a summary does nothing; cancelling writes,
// logs and sends nothing. A file that could not be written shows an error
// message.
void exportSummary(const MeetItem& item, QWidget* window);

// The name the dialog proposes: the title with "/" and ":" made "-", " – "
// and the creation date (local "yyyy-MM-dd"), ".pdf".
QString proposedFileName(const MeetItem& item);

}  // namespace MeetSummaryPDFExporter
