#pragma once

#include <QWidget>

#include <memory>

// The editor-extension card on the content background.
std::unique_ptr<QWidget> makeIDEExtensionCard();
