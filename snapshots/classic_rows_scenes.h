#pragma once

#include <QWidget>

#include <memory>

// The classic rows and card: permission rows granted and not, the two key
// rows, the smart-formatting card off and on with the cloud backend, its
// stacked row, and the classic welcome screen.
std::unique_ptr<QWidget> makeClassicPermissionRows();
std::unique_ptr<QWidget> makeClassicKeyRows();
std::unique_ptr<QWidget> makeClassicSmartFormattingCard();
std::unique_ptr<QWidget> makeClassicSmartFormattingRow();
std::unique_ptr<QWidget> makeClassicWelcome();
