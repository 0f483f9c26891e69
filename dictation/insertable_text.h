#pragma once

#include <QString>

// What of a dictated text may reach another application. Text from the
// recognizer, the router or the clean-up passes through unchecked, and a
// control character typed or pasted there acts as a key (Escape, Backspace,
// Ctrl+C) or ends a terminal's bracketed paste; a bidirectional override
// makes the text show other than it reads.
namespace InsertableText {

// Keeps printable characters (any script, emoji, combining marks, format
// characters such as the zero-width joiner), line breaks and tabs; drops
// every other control character, unpaired surrogates and the
// bidirectional embeddings, overrides and isolates. A carriage return, alone
// or before a line feed, becomes one line break.
QString clean(const QString& text);

}  // namespace InsertableText
