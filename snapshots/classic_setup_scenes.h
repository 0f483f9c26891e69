#pragma once

#include <QWidget>

#include <memory>

// The classic setup screen downloading and, beside it, after a failure with
// its Try Again button.
std::unique_ptr<QWidget> makeClassicSetup();
// The classic model selection with the chosen model missing and, beside it,
// with a model that is ready.
std::unique_ptr<QWidget> makeClassicModelSelection();
