#pragma once

#include <QWidget>

#include <memory>

// The Memory page at the content column's size: without memories (with the
// examples); with a few (the first row under the pointer); searching, with
// the matches marked. The editor sheet adding a memory and editing one.
std::unique_ptr<QWidget> makeMemoryTabEmpty();
std::unique_ptr<QWidget> makeMemoryTabList();
std::unique_ptr<QWidget> makeMemoryTabSearching();
std::unique_ptr<QWidget> makeMemoryEditorAdd();
std::unique_ptr<QWidget> makeMemoryEditorEdit();
