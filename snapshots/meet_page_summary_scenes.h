#pragma once

#include <QWidget>

#include <memory>

// The page of one meeting on its Summary pane: while the summary is
// written, finished, missing, and finished with parts that never arrived.
std::unique_ptr<QWidget> makeMeetPageSummaryWriting();
std::unique_ptr<QWidget> makeMeetPageSummaryReady();
std::unique_ptr<QWidget> makeMeetPageSummaryMissing();
std::unique_ptr<QWidget> makeMeetPageSummaryPartial();
