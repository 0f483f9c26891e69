#pragma once

#include <QWidget>

#include <memory>

// The model download sheet in its states: downloading at 0 % and at 42 %,
// completed, failed with and without Contact Support.
std::unique_ptr<QWidget> makeDownloadSheetStarting();
std::unique_ptr<QWidget> makeDownloadSheetProgress();
std::unique_ptr<QWidget> makeDownloadSheetCompleted();
std::unique_ptr<QWidget> makeDownloadSheetFailed();
std::unique_ptr<QWidget> makeDownloadSheetNetworkFailed();
// The language picker, the setup cards, the support strip and the
// test-dictation box in its ready, succeeded, loading and error looks.
std::unique_ptr<QWidget> makeLanguagePicker();
std::unique_ptr<QWidget> makeSetupCards();
std::unique_ptr<QWidget> makeSupportStrip();
std::unique_ptr<QWidget> makeTestDictationBoxes();
