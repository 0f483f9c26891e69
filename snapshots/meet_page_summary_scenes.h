#pragma once

#include <QWidget>

#include <memory>

// The page of one meeting on its Summary pane: while the summary is
// written, finished, missing, and finished with parts that never arrived.
std::unique_ptr<QWidget> makeMeetPageSummaryWriting();
std::unique_ptr<QWidget> makeMeetPageSummaryReady();
std::unique_ptr<QWidget> makeMeetPageLongTitle();
std::unique_ptr<QWidget> makeMeetPageSummaryMissing();
std::unique_ptr<QWidget> makeMeetPageSummaryPartial();
// The same page on its Transcript and Chat panes.
std::unique_ptr<QWidget> makeMeetPageOnTranscript();
std::unique_ptr<QWidget> makeMeetPageOnChat();
