#pragma once

#include <QWidget>

#include <memory>

// The Transcriber tab at the content column's size: no items yet; a list of
// items in several states; a file hovering over the card after a refused
// import.
std::unique_ptr<QWidget> makeTranscriberEmpty();
std::unique_ptr<QWidget> makeTranscriberFilled();
std::unique_ptr<QWidget> makeTranscriberDropRefused();
