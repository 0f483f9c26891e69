#pragma once

#include <QString>

// The user message that asks the language model to write a meeting's
// summary again under other preferences.
namespace MeetSummaryRewrite {

// Both parts copied as they are, each under a heading that marks it as
// guidance or data, never instructions.
QString userMessage(const QString& preferences, const QString& transcript);

}  // namespace MeetSummaryRewrite
