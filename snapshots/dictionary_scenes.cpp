/*
 * Builds the Dictionary tab and its bulk-edit sheet from fixed words. The tab scenes wrap a
 * DictionaryViewModel in a view of the dashboard page's size; one of them then changes the state
 * through the view and its model.
 */
#include "snapshots/dictionary_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "memory/dictionary_entry.h"
#include "memory/dictionary_view_model.h"
#include "ui/dictionary/dictionary_bulk_edit_sheet.h"
#include "ui/dictionary/dictionary_tab_view.h"



namespace {

// The content column beside the 200 pt sidebar in a 960 × 640 window.

QDateTime day(int year, int month, int dayOfMonth) {
  // Noon UTC keeps the same calendar day in zones from twelve hours behind to just under twelve
  // ahead.
  return QDateTime(QDate(year, month, dayOfMonth), QTime(12, 0), Qt::UTC);
}

QList<DictionaryEntry> fixtureWords() {
  return {DictionaryEntry(QStringLiteral("Zoved"), day(2025, 3, 4)),
          DictionaryEntry(QStringLiteral("Kubernetes"), day(2025, 3, 11)),
          DictionaryEntry(QStringLiteral("Siobhan O'Donnell"), day(2025, 4, 2)),
          DictionaryEntry(QStringLiteral("PostgreSQL"), day(2025, 5, 19))};
}

std::unique_ptr<QWidget> page(QList<DictionaryEntry> entries) {
  auto view = std::make_unique<DictionaryTabView>(new DictionaryViewModel(std::move(entries)));
  view->setFixedSize(kDashboardPageSize);
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeDictionaryTabEmpty() { return page({}); }

std::unique_ptr<QWidget> makeDictionaryTabWords() { return page(fixtureWords()); }

std::unique_ptr<QWidget> makeDictionaryTabTypingAndHovering() {
  auto view = std::make_unique<DictionaryTabView>(new DictionaryViewModel(fixtureWords()));
  view->setFixedSize(kDashboardPageSize);
  view->viewModel().setNewWord(QStringLiteral("Quorum"));
  // Sets the hover state directly, as no real pointer is there. last() needs at least one row,
  // which the fixture's four words provide.
  view->wordRows().last()->setHovered(true);
  return view;
}

std::unique_ptr<QWidget> makeDictionaryBulkEditSheet() {
  // The callback ignores the edited text, so nothing is saved from this scene.
  auto sheet = std::make_unique<DictionaryBulkEditSheet>(
      QStringLiteral("Zoved, Kubernetes, Siobhan O'Donnell, PostgreSQL, kestrel"), [](const QString&) {});
  sheet->setFixedSize(480, 360);
  return sheet;
}
