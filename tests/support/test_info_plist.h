#pragma once

#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// Makes the test's resources hold an Info.plist with this running version
// (none: no key) and update feed, and installs it as the main bundle.
inline void useUpdateTestBundle(const std::optional<QString>& runningVersion, const QString& feedURL) {
  QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>com.zoved.radodar</string>";
  if (runningVersion) xml += "<key>CFBundleShortVersionString</key><string>" + *runningVersion + "</string>";
  xml += "<key>ZovedFeedURL</key><string>" + feedURL + "</string></dict></plist>\n";
  QFile plist(TestEnvironment::resourcesDir() + "/Info.plist");
  ASSERT_TRUE(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
  plist.write(xml.toUtf8());
  plist.close();
  SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
}
