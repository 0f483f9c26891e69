#pragma once

#include <QString>

class QLayout;
class QVBoxLayout;
class QWidget;

// The body of a dashboard tab: a scroll area without scroll bars over the
// content background, holding a column that starts with the tab's title and
// subtitle. Lays itself out in `owner` and returns the column, to which the
// page adds its sections (and a final stretch).
QVBoxLayout* makeTabPage(QWidget* owner, const QString& title, const QString& subtitle);
// The same frame with an empty column spaced by `spacing`, for a page that
// draws its own title row.
QVBoxLayout* makeTabScrollPage(QWidget* owner, int spacing);

// A plain widget painted in the content background, following the
// appearance; the caller owns it.
QWidget* newContentBackground();

// Empties a page's layout; its widgets are hidden now and deleted later,
// since a row's own button may be the one calling.
void clearLayoutLater(QLayout* layout);
