#pragma once

#include <QWidget>

#include <memory>

// The move screen in each of its phases.
std::unique_ptr<QWidget> makeDMGScreenOffer();
std::unique_ptr<QWidget> makeDMGScreenMoving();
std::unique_ptr<QWidget> makeDMGScreenManualOtherRunning();
std::unique_ptr<QWidget> makeDMGScreenManualGeneric();
std::unique_ptr<QWidget> makeDMGScreenSkipConfirm();
