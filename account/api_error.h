#pragma once

#include <QString>

// The failure of an account-service call.
struct APIError {
  enum class Kind { serverError, invalidURL, invalidEmail, invalidOTP, invalidResponse, networkError };

  Kind kind = Kind::invalidResponse;
  int status = 0;      // serverError: the HTTP status, -1 when the reply was not HTTP
  QString detail;      // networkError: the transport's description, for logs and events

  static APIError serverError(int status) { return {Kind::serverError, status, {}}; }
  static APIError invalidURL() { return {Kind::invalidURL, 0, {}}; }
  static APIError invalidResponse() { return {Kind::invalidResponse, 0, {}}; }
  static APIError networkError(QString detail = {}) { return {Kind::networkError, 0, std::move(detail)}; }

  bool isServerError(int code) const { return kind == Kind::serverError && status == code; }

  // The user-facing description.
  QString errorDescription() const;

  bool operator==(const APIError& other) const { return kind == other.kind && status == other.status; }
};
