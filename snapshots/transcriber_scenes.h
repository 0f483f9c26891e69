#pragma once

#include <QWidget>

#include <memory>

// The Transcriber tab at the content column's size: no items yet; a list of
// items in several states; a file hovering over the card after a refused
// import; a file being copied in above the list.
std::unique_ptr<QWidget> makeTranscriberEmpty();
std::unique_ptr<QWidget> makeTranscriberFilled();
std::unique_ptr<QWidget> makeTranscriberDropRefused();
std::unique_ptr<QWidget> makeTranscriberImporting();
