#pragma once

#include <QString>
#include <QtGlobal>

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
  // Width of the snapshot's prefix buckets.
  int prefixIndexWidth = 2;
  // Carried along; nothing reads it yet.
  int prefixCacheSize = 512;
  bool caseInsensitive = true;
  bool normalizeSeparatorsToSlash = true;

  static ContextConfig defaults() { return ContextConfig{}; }
};
