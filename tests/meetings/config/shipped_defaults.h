/*
 * Loads the built-in configuration document from the build's resources for tests, as raw bytes or
 * decoded and resolved into a snapshot. A failing step marks the running test as failed and still
 * returns a value, so callers go on with empty bytes or the unavailable snapshot.
 */
#pragma once

#include "meetings/config/meet_config_payload.h"
#include "meetings/config/meet_config_resolver.h"
#include "platform/base/bundle.h"
#include "zoved_test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

// The built-in document as the built program finds it among its resources.
inline QByteArray shippedDefaultsBytes() {
  const Bundle built(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR));
  const auto path = built.pathForResource(QStringLiteral("MeetConfigDefaults"), QStringLiteral("json"));
  if (!path) {
    // ADD_FAILURE is used because googletest's fatal ASSERT macros work only in functions that
    // return void.
    ADD_FAILURE() << "MeetConfigDefaults.json is not among the resources";
    return {};
  }
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot read " << path->toStdString();
    return {};
  }
  return file.readAll();
}

inline MeetConfigSnapshot shippedDefaultsSnapshot() {
  const auto payload = MeetConfigPayload::decode(shippedDefaultsBytes());
  if (!payload) {
    ADD_FAILURE() << payload.error().toStdString();
    return MeetConfigSnapshot::unavailable();
  }
  const auto snapshot = MeetConfigResolver::snapshot(*payload);
  if (!snapshot) {
    ADD_FAILURE() << "the built-in document does not resolve";
    return MeetConfigSnapshot::unavailable();
  }
  return *snapshot;
}
