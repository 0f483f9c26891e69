#include "memory/memory_entry.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

MemoryEntry::MemoryEntry(QString cue, QString expansion, QDateTime addedDate)
    : id(QUuid::createUuid()),
      cue(std::move(cue)),
      expansion(std::move(expansion)),
      addedDate(addedDate),
      updatedAt(addedDate) {}

MemoryEntry::MemoryEntry(QUuid id, QString cue, QString expansion, QDateTime addedDate, QDateTime updatedAt)
    : id(id),
      cue(std::move(cue)),
      expansion(std::move(expansion)),
      addedDate(std::move(addedDate)),
      updatedAt(std::move(updatedAt)) {}

QString MemoryEntry::displayTimestampLine() const { return MemoryEntryFormatting::timestampLine(*this); }

namespace {

// Qt has no medium date style; ICU's formatter gives the platform's medium
// date and short time for the user's locale, in the local time zone. Made
// once and shared; ICU formatters are not safe for concurrent use.
QString formatDate(const QDateTime& date) {
  static std::mutex mutex;
  static std::unique_ptr<icu::DateFormat> formatter = [] {
    const QByteArray localeName = QLocale().name().toUtf8();
    return std::unique_ptr<icu::DateFormat>(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort,
                                                icu::Locale(localeName.constData())));
  }();
  if (!formatter || !date.isValid()) return QLocale().toString(date, QLocale::ShortFormat);
  icu::UnicodeString out;
  {
    std::lock_guard lock(mutex);
    formatter->format(static_cast<UDate>(date.toMSecsSinceEpoch()), out);
  }
  return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace

QString MemoryEntryFormatting::timestampLine(const MemoryEntry& entry) {
  QString line = QStringLiteral("Added ") + formatDate(entry.addedDate);
  if (entry.addedDate.isValid() && entry.updatedAt.isValid() &&
      entry.addedDate.msecsTo(entry.updatedAt) > 1000) {
    line += QStringLiteral(" · Edited ") + formatDate(entry.updatedAt);
  }
  return line;
}
