#pragma once

#include <QList>
#include <QString>

#include <optional>

// Inline markdown of one block's text: emphasis, strong emphasis, code
// spans, strikethrough ("~" or "~~") and links ("[text](address)" and
// "<scheme:address>"), read as CommonMark reads them inside a paragraph.
// Nothing else is markup: "# x" or "1. x" stay literal, and spaces and line
// breaks are kept as they are. A numeric character reference to a character
// that ends a line reads as a space (Qt's frame markers as U+FFFD), so the
// runs of a line hold no line break the line did not. Unmatched markers stay
// as text. Pure; any thread.
namespace MeetMarkdownInline {

struct Run {
  QString text;
  bool emphasis = false;
  bool strong = false;
  bool code = false;
  bool strikethrough = false;
  std::optional<QString> link;  // the address as written (no base address)

  friend bool operator==(const Run&, const Run&) = default;
};

// The text in runs, in order; no run is empty, and neighbouring runs differ
// in their attributes.
QList<Run> parse(const QString& text);

}  // namespace MeetMarkdownInline
