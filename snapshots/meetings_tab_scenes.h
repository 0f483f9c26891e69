#pragma once

#include <QWidget>

#include <memory>

// The Meetings tab at the content column's size: no meetings yet; a list
// with recordings still being written up (the processing banner); the
// record card's faces (start refused for lack of space, recording,
// finishing) and the system-audio banner.
std::unique_ptr<QWidget> makeMeetingsTabEmpty();
std::unique_ptr<QWidget> makeMeetingsTabList();
std::unique_ptr<QWidget> makeMeetingsTabPageOpen();
std::unique_ptr<QWidget> makeMeetingsTabInFlight();
std::unique_ptr<QWidget> makeMeetingsTabDiskLow();
std::unique_ptr<QWidget> makeMeetingsTabRecording();
std::unique_ptr<QWidget> makeMeetingsTabMixing();
std::unique_ptr<QWidget> makeMeetingsTabSystemAudio();
