#pragma once

#include <QWidget>

#include <memory>

// The Dictionary tab at the content column's size: without words; with a
// few; with a few, a new word typed and the pointer over a row. The bulk
// editor holding a few words.
std::unique_ptr<QWidget> makeDictionaryTabEmpty();
std::unique_ptr<QWidget> makeDictionaryTabWords();
std::unique_ptr<QWidget> makeDictionaryTabTypingAndHovering();
std::unique_ptr<QWidget> makeDictionaryBulkEditSheet();
