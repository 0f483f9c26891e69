#pragma once

#include <QString>

// What a log line may show of an account's personal data.
namespace LogRedaction {

// "j***@example.com": the first character and the domain, never the whole
// address; "***" for text without a domain, "(none)" for no text.
QString email(const QString& address);

}  // namespace LogRedaction
