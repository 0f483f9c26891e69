#pragma once

#include "core/transcript_entry.h"

#include <QList>
#include <QWidget>

#include <memory>

// Fixture transcripts with fixed dates, newest first.
QList<TranscriptEntry> fixtureTranscripts();

// The History tab at the content column's size: with no transcripts; with a
// list of them.
std::unique_ptr<QWidget> makeHistoryEmpty();
std::unique_ptr<QWidget> makeHistoryFilled();
