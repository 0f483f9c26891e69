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
