#pragma once

#include <QWidget>

#include <memory>

// The continuous-dictation panel over a stand-in of the user's window: with
// a draft and the listening indicator under its caret; empty, with its hint.
std::unique_ptr<QWidget> makeContinuousPanel();
std::unique_ptr<QWidget> makeContinuousPanelEmpty();
