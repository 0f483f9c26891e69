#pragma once

#include <QWidget>

#include <memory>

// The support chat's panel over the help centre page, with a blank page
// where the chat shows.
std::unique_ptr<QWidget> makeSupportChatPanel();
