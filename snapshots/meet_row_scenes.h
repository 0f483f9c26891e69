#pragma once

#include <QWidget>

#include <memory>

// Meeting list rows in each state in one card (one under the pointer), and
// the title rename form as its popup shows it under a row's pencil.
std::unique_ptr<QWidget> makeMeetRowStates();
std::unique_ptr<QWidget> makeMeetRenameForm();
