#pragma once

#include <QWidget>

#include <memory>

// Every colour token, both palettes, the type styles and the spacing and
// radius steps, painted from Theme.
std::unique_ptr<QWidget> makeTokenSheet();
// The paste-safe text inputs on a card, empty and filled.
std::unique_ptr<QWidget> makePasteSafeFields();
