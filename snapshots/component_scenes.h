#pragma once

#include <QWidget>

#include <memory>

// The kit's core components in their states.
std::unique_ptr<QWidget> makeKitComponents();
// History rows, settings rows and their small controls.
std::unique_ptr<QWidget> makeKitRows();
// Banners of each severity with their optional parts.
std::unique_ptr<QWidget> makeKitBanners();
