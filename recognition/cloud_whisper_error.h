#pragma once

#include <QString>

// A failed cloud speech-to-text call, with its stable reason code.
struct CloudWhisperError {
  enum class Kind { network, http, decoding, notConfigured, disabled, emptyResponse };
  Kind kind = Kind::network;
  bool timedOut = false;  // network: the transport timed out
  int status = 0;         // http
  QString body;           // http: at most 500 characters of the reply
  QString detail;         // network and decoding: the underlying error's text

  static CloudWhisperError network(QString detail, bool timedOut);
  static CloudWhisperError http(int status, QString body);
  static CloudWhisperError decoding(QString detail);
  static CloudWhisperError notConfigured();
  static CloudWhisperError disabled();
  static CloudWhisperError emptyResponse();

  QString reasonCode() const;
  QString localizedDescription() const;
};
