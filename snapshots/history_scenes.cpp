/*
 * Builds the History tab from a fixed list of transcripts, or from none. The at and entry helpers
 * turn short literals into TranscriptEntry values, and historyPage puts them in a view of the
 * dashboard page's size. The list is public because the Home scenes draw their preview from it.
 */
#include "snapshots/history_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "ui/history/history_tab_view.h"

#include <QTimeZone>
#include <QUuid>

namespace {

// The content column beside the 200 pt sidebar in a 960 × 640 window.

QDateTime at(int day, int hour, int minute) {
  // All entries fall in March 2026, so only the day varies. Local time keeps the given hour the
  // same in the machine's own zone.
  return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime);
}

// The id must be a well-formed UUID text: QUuid turns anything else into a null id, and entries
// would then share it. An entry without a known application passes nullopt for both bundle and
// app.
TranscriptEntry entry(const char* id, QDateTime createdAt, const QString& text, std::optional<QString> bundle,
                      std::optional<QString> app) {
  return {QUuid(QString::fromLatin1(id)), std::move(createdAt), text, std::move(bundle), std::move(app), std::nullopt,
          std::nullopt};
}

std::unique_ptr<QWidget> historyPage(QList<TranscriptEntry> rows) {
  auto view = std::make_unique<HistoryTabView>(std::move(rows));
  view->setFixedSize(kDashboardPageSize);
  return view;
}

}  // namespace

// Written newest first, from the 9th down to the 5th; nothing here sorts, so a new entry has to go
// in its place. The two entries of the 9th share a day, the long one exercises wrapping, and two
// have no application.
QList<TranscriptEntry> fixtureTranscripts() {
  return {
      entry("{3C1A7F2E-8B4D-4E6A-9F10-2D3C4B5A6E71}", at(9, 16, 42),
            QStringLiteral("Thanks for the quick turnaround on the draft. I left two comments on the pricing section; "
                           "otherwise it looks ready to send to the client tomorrow morning."),
            QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution")),
      entry("{7E2B9A41-5C3D-4F8E-A1B2-C3D4E5F60718}", at(9, 11, 5), QStringLiteral("Can we move standup to 10:30?"),
            QStringLiteral("com.slack.Slack"), QStringLiteral("Slack")),
      entry("{A9F04C3B-2E1D-4B7A-8C6E-5D4F3A2B1C09}", at(8, 18, 20),
            QStringLiteral("Meeting notes. The migration is on track for Friday. Open questions: who owns the "
                           "rollback plan, and do we need a second review of the schema change before it ships? "
                           "Action items: Dana drafts the announcement, Sam checks the backups, and I update the "
                           "runbook with the new steps. Next sync on Thursday at two."),
            std::nullopt, std::nullopt),
      entry("{0D8E6F5A-4B3C-4A2D-9E1F-7A6B5C4D3E2F}", at(7, 9, 47),
            QStringLiteral("Remind me to renew the domain before the end of the month."),
            QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor")),
      entry("{5B4A3C2D-1E0F-4A9B-8C7D-6E5F4A3B2C1D}", at(6, 14, 12),
            QStringLiteral("Looks good to me, merging now."), QStringLiteral("org.mozilla.firefox"),
            QStringLiteral("Firefox")),
      entry("{E1D2C3B4-A596-4877-8695-A4B3C2D1E0F9}", at(5, 8, 30),
            QStringLiteral("Pick up groceries: oat milk, coffee beans, lemons."), std::nullopt, std::nullopt),
  };
}

std::unique_ptr<QWidget> makeHistoryEmpty() { return historyPage({}); }

std::unique_ptr<QWidget> makeHistoryFilled() { return historyPage(fixtureTranscripts()); }
