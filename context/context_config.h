#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

// The limits and switches of the workspace context, shared by the endpoint,
// the store and the query adapter. The application only uses the defaults;
// tests change them (for example port 0).
struct ContextConfig {
  // The only local address the endpoint listens on.
  QString bindAddress = QStringLiteral("127.0.0.1");
  quint16 port = 8765;
  // The largest request the endpoint reads.
  qint64 maxRequestBytes = 2097152;
  // Paths kept from one batch.
  int maxFilesPerRequest = 10000;
  // Paths kept per workspace and over all workspaces.
  int perWorkspaceMaxFiles = 10000;
  int globalMaxFiles = 50000;
  // Workspaces and editor instances remembered; the least recently heard
  // from goes first.
  int maxWorkspaces = 64;
  int maxHosts = 32;
  // An editor that reported focus and then went quiet (crashed, killed)
  // counts as focused only this long; the extension reports at least once
  // a minute while it has focus.
  std::chrono::milliseconds focusExpiry = std::chrono::minutes(3);
  // Width of the snapshot's prefix buckets.
  int prefixIndexWidth = 2;
  // Carried along; nothing reads it yet.
  int prefixCacheSize = 512;
  bool caseInsensitive = true;
  bool normalizeSeparatorsToSlash = true;

  static ContextConfig defaults() { return ContextConfig{}; }
};
