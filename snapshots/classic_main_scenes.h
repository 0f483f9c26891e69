#pragma once

#include <QWidget>

#include <memory>

// The classic main window's whole page (signed-in account, statistics,
// rows and cards), a row of statistic cards, and the language sheet.
std::unique_ptr<QWidget> makeClassicMainWindow();
std::unique_ptr<QWidget> makeClassicStatCards();
std::unique_ptr<QWidget> makeClassicLanguageSheet();
