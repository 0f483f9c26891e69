#pragma once

#include <QWidget>

#include <memory>

// The notetaker settings sheet with built-in and user styles, a bound key
// and the offer on.
std::unique_ptr<QWidget> makeMeetSettingsNotetaker();
// The same sheet with no key, the offer off and no styles at all.
std::unique_ptr<QWidget> makeMeetSettingsNotetakerEmpty();
// The style editor refusing a prompt over the limit (red counter, message).
std::unique_ptr<QWidget> makeMeetSettingsNotetakerEditorMessage();
// The style editor opened on a duplicated built-in style.
std::unique_ptr<QWidget> makeMeetSettingsNotetakerEditorDuplicate();
