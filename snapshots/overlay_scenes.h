#pragma once

#include <QWidget>

#include <memory>

// The status capsule over a page of the current appearance: listening with
// its bars and the time used; transcribing; formatting with the queue chip;
// with a note and an error toast above it.
std::unique_ptr<QWidget> makeCapsuleListening();
std::unique_ptr<QWidget> makeCapsuleTranscribing();
std::unique_ptr<QWidget> makeCapsuleChip();
std::unique_ptr<QWidget> makeCapsuleToasts();

// The meeting pill over a page of the current appearance: the offer to take
// notes, a recording with its heads-up above, the finishing phase and a
// notice after an automatic stop.
std::unique_ptr<QWidget> makeMeetingPillOffer();
std::unique_ptr<QWidget> makeMeetingPillRecording();
std::unique_ptr<QWidget> makeMeetingPillFinishing();
std::unique_ptr<QWidget> makeMeetingPillNotice();
