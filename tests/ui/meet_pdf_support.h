#pragma once

#include "core/date_texts.h"
#include "meetings/store/meet_item.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QString>

// What the PDF tests read of a written summary: the line the export prints
// under the title (the long date, the short time, the style), and whether a
// file is a PDF at all.

inline QString pdfMetaLine(const MeetItem& item) {
  const QLocale locale;
  const QDateTime local = item.createdAt.toLocalTime();
  QString meta = locale.toString(local.date(), QLocale::LongFormat) + u' ' + DateTexts::shortTime(local.time(), locale);
  if (item.promptName && !item.promptName->isEmpty()) meta += QStringLiteral(" \u00B7 ") + *item.promptName;
  return meta;
}

inline bool pdfIsPDFFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.read(5) == QByteArrayLiteral("%PDF-");
}
