#pragma once

#include <QWidget>

#include <memory>

// A meeting summary as the markdown view shows it: every block kind, inline
// styles and a link.
std::unique_ptr<QWidget> makeMeetMarkdownSummary();
