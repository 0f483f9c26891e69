#pragma once

#include <QWidget>

#include <memory>

// The Dictionary tab at the content column's size, without words and with a
// few; the bulk editor holding a few words.
std::unique_ptr<QWidget> makeDictionaryTabEmpty();
std::unique_ptr<QWidget> makeDictionaryTabWords();
std::unique_ptr<QWidget> makeDictionaryBulkEditSheet();
