#pragma once

#include "keyboard/key_activity_store.h"

#include <QString>
#include <QVariantMap>

#include <vector>

// One finished day as telemetry rows, one per application bucket: the
// busiest `maxApps` by name, the rest summed as "other", "excluded" last.
namespace DailySummary {

std::vector<QVariantMap> rows(const DayRecord& record, const QString& deviceID, qint64 maxApps);
QString summaryID(const QString& deviceID, const QString& date, const QString& app);

}  // namespace DailySummary
