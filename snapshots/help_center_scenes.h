#pragma once

#include <QWidget>

#include <memory>

// The help centre page at the content column's size: with an unread
// support reply; while the chat is being opened; after it failed to open.
std::unique_ptr<QWidget> makeHelpCenter();
std::unique_ptr<QWidget> makeHelpCenterOpening();
std::unique_ptr<QWidget> makeHelpCenterFailed();
