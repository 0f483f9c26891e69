/*
 * Maps an error's kind, and for server errors the HTTP status, to one fixed sentence for the user;
 * the transport's detail never appears in it.
 */
#include "account/api_error.h"

QString APIError::errorDescription() const {
  switch (kind) {
    case Kind::serverError:
      switch (status) {
        case 400: return QStringLiteral("Invalid request. Please check your input.");
        case 401: return QStringLiteral("Invalid verification code");
        case 429: return QStringLiteral("Too many attempts. Please try again later.");
        case 500: return QStringLiteral("Server error. Please try again later.");
        // Also takes the -1 of a reply that was not HTTP: 503 gives "Server error (503)", -1 gives
        // "Server error (-1)".
        default: return QStringLiteral("Server error (%1). Please try again later.").arg(status);
      }
    case Kind::invalidURL: return QStringLiteral("Invalid API URL");
    case Kind::invalidEmail: return QStringLiteral("Please enter a valid email address");
    case Kind::invalidOTP: return QStringLiteral("Invalid verification code. Please enter a 6-digit code.");
    case Kind::invalidResponse: return QStringLiteral("Invalid server response");
    case Kind::networkError: return QStringLiteral("Network error. Please check your internet connection.");
  }
  // Reached only if kind holds none of the enumerators; without a default case the compiler can
  // warn about a new one.
  return {};
}
