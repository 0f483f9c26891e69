#pragma once

#include <QWidget>

#include <memory>

// The Account page at the content column's size: viewing a full profile;
// editing it; after a save that failed (nobody is signed in here, so
// every save fails).
std::unique_ptr<QWidget> makeAccountTab();
std::unique_ptr<QWidget> makeAccountTabEditing();
std::unique_ptr<QWidget> makeAccountTabSaveFailed();
// The "Manage account" sheet: at rest; confirming a deletion with the
// address typed; after the e-mail switch and the deletion both failed.
std::unique_ptr<QWidget> makeAccountOptionsSheet();
std::unique_ptr<QWidget> makeAccountOptionsSheetConfirming();
std::unique_ptr<QWidget> makeAccountOptionsSheetFailed();
