/*
 * Builds the Memory page and its editor sheet. The page takes no entries as arguments, so page
 * saves them to the memory storage first and then creates the view; that storage is shared, and
 * each page scene saves its own list over it. The editor scenes bypass the storage: they get a
 * mode and a save callback that reports success without keeping anything.
 */
#include "snapshots/memory_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "memory/memory_storage.h"
#include "ui/memory/memory_editor_sheet.h"
#include "ui/memory/memory_tab_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimeZone>
#include <QUuid>

namespace {

// The content column beside the 200 pt sidebar in a 960 × 640 window.

QDateTime at(int day, int hour, int minute) {
  return QDateTime(QDate(2026, 3, day), QTime(hour, minute), QTimeZone::utc());
}

// Order matters to the scenes: the first entry gets the pointer and the one at index 1 is opened
// in the editor. That second entry is also the only one whose two times differ, 4 March and 9
// March.
QList<MemoryEntry> fixtureEntries() {
  return {
      MemoryEntry(QUuid(QStringLiteral("{6F1C2A4B-0D3E-4F5A-9B8C-7D6E5F4A3B21}")), QStringLiteral("my linkedin"),
                  QStringLiteral("linkedin.com/in/alex-morgan"), at(2, 9, 15), at(2, 9, 15)),
      MemoryEntry(QUuid(QStringLiteral("{A2B3C4D5-E6F7-4819-8A2B-3C4D5E6F7A81}")), QStringLiteral("brb"),
                  QStringLiteral("Be right back."), at(4, 14, 2), at(9, 11, 40)),
      MemoryEntry(QUuid(QStringLiteral("{0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E}")),
                  QStringLiteral("research instructions"),
                  QStringLiteral("Research this topic objectively across several sources. Write a concise summary of "
                                 "the findings and answer in two or three sentences, citing the sources you relied "
                                 "on most and noting where they disagree, so the reader can check them."),
                  at(6, 17, 30), at(6, 17, 30)),
      MemoryEntry(QUuid(QStringLiteral("{5E6F7A8B-9C0D-4E1F-8A2B-3C4D5E6F7081}")), QStringLiteral("Chad gpt"),
                  QStringLiteral("ChatGPT"), at(8, 8, 5), at(8, 8, 5)),
  };
}

std::unique_ptr<MemoryTabView> page(const QList<MemoryEntry>& stored) {
  // Has to come before the view is created, or the page could be built from the entries of an
  // earlier scene.
  ZovedMemoryStorage::saveEntries(stored);
  auto view = std::make_unique<MemoryTabView>();
  view->setFixedSize(kDashboardPageSize);
  return view;
}

std::unique_ptr<QWidget> editor(const MemoryEditorMode& mode) {
  auto sheet = std::make_unique<MemoryEditorSheet>(mode, [](const QString&, const QString&) {
    return MemorySaveResult::saved();
  });
  // The height comes from the mode, so adding and editing may differ in size while the width stays
  // the same.
  sheet->setFixedSize(MemoryEditorSheet::kWidth, mode.initialHeight());
  return sheet;
}

}  // namespace

std::unique_ptr<QWidget> makeMemoryTabEmpty() { return page({}); }

std::unique_ptr<QWidget> makeMemoryTabList() {
  auto view = page(fixtureEntries());
  // Calling first() on an empty list is not allowed, so the pointer is left out if the page has no
  // rows.
  if (!view->rows().isEmpty()) {
    QEvent enter(QEvent::Enter);
    // sendEvent delivers at once and does not take ownership, so an event on the stack is fine and
    // the row has handled it before the view is returned.
    QCoreApplication::sendEvent(view->rows().first(), &enter);
  }
  return view;
}

std::unique_ptr<QWidget> makeMemoryTabSearching() {
  auto view = page(fixtureEntries());
  view->toggleSearch();
  // The letters "in" occur in the linkedin and research entries but in neither brb nor Chad gpt,
  // so the query separates matches from the rest.
  view->viewModel().setSearchQuery(QStringLiteral("in"));
  return view;
}

std::unique_ptr<QWidget> makeMemoryEditorAdd() { return editor(MemoryEditorMode::add()); }

std::unique_ptr<QWidget> makeMemoryEditorEdit() { return editor(MemoryEditorMode::edit(fixtureEntries()[1])); }
