#pragma once

#include <QWidget>

#include <memory>

// The Home tab at the content column's size: a fresh install (no name, no
// statistics, both permissions missing, no transcripts); in use (a name,
// statistics, five recent transcripts).
std::unique_ptr<QWidget> makeHomeEmpty();
std::unique_ptr<QWidget> makeHomeFilled();
