#pragma once

#include <QWidget>

#include <memory>

// The classic customize step with both permissions missing and the speech
// model still downloading, and with everything granted; the classic
// "How to Use" step.
std::unique_ptr<QWidget> makeClassicCustomizeMissing();
std::unique_ptr<QWidget> makeClassicCustomizeGranted();
std::unique_ptr<QWidget> makeClassicTutorial();
