/*
 * Builds the errors of a cloud call and translates them for two audiences. Each factory sets the
 * kind and the fields that belong to it, leaving the others at their defaults. reasonCode() gives
 * a fixed code for programs, while localizedDescription() gives the sentence for the user.
 */
#include "recognition/cloud_whisper_error.h"

CloudWhisperError CloudWhisperError::network(QString detail, bool timedOut) {
  CloudWhisperError e;
  e.kind = Kind::network;
  e.detail = std::move(detail);
  e.timedOut = timedOut;
  return e;
}

CloudWhisperError CloudWhisperError::http(int status, QString body) {
  CloudWhisperError e;
  e.kind = Kind::http;
  e.status = status;
  e.body = std::move(body);
  return e;
}

CloudWhisperError CloudWhisperError::decoding(QString detail) {
  CloudWhisperError e;
  e.kind = Kind::decoding;
  e.detail = std::move(detail);
  return e;
}

CloudWhisperError CloudWhisperError::notConfigured() {
  CloudWhisperError e;
  e.kind = Kind::notConfigured;
  return e;
}

CloudWhisperError CloudWhisperError::disabled() {
  CloudWhisperError e;
  e.kind = Kind::disabled;
  return e;
}

CloudWhisperError CloudWhisperError::emptyResponse() {
  CloudWhisperError e;
  e.kind = Kind::emptyResponse;
  return e;
}

// Status matters only for http, where 503 gives "http_503"; timedOut matters only for network.
QString CloudWhisperError::reasonCode() const {
  switch (kind) {
    case Kind::network: return timedOut ? QStringLiteral("timeout") : QStringLiteral("network");
    case Kind::http: return QStringLiteral("http_%1").arg(status);
    case Kind::decoding: return QStringLiteral("decoding");
    case Kind::notConfigured: return QStringLiteral("not_configured");
    case Kind::disabled: return QStringLiteral("proxy_disabled");
    case Kind::emptyResponse: return QStringLiteral("empty_response");
  }
  // Reached only if kind holds a value outside the enum. The switch has no default, so compilers
  // can warn when a new kind is not handled.
  return QStringLiteral("network");
}

// Leaves out detail, body and status, so the text shown never quotes the server's reply. A timeout
// reads the same as any other network failure.
QString CloudWhisperError::localizedDescription() const {
  switch (kind) {
    case Kind::network: return QStringLiteral("Couldn't reach the cloud. Check your internet connection.");
    case Kind::http: return QStringLiteral("Cloud transcription failed. Please try again.");
    case Kind::decoding: return QStringLiteral("Couldn't read the cloud response. Please try again.");
    case Kind::notConfigured: return QStringLiteral("Sign in to use Cloud Whisper.");
    case Kind::disabled: return QStringLiteral("Cloud transcription is temporarily unavailable. Please try again.");
    case Kind::emptyResponse: return QStringLiteral("Cloud returned no text. Please try again.");
  }
  return {};
}
