#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

// An Xvfb of the test's own. Input focus and the root window's properties
// belong to the whole display, and CTest runs test cases side by side, so
// tests that set them cannot share the session's display.
class PrivateDisplay {
 public:
  // The display's name (":N"); empty when Xvfb is missing or did not start.
  // `options` go to Xvfb as they are (such as "-extension XTEST", which
  // leaves that extension out).
  QByteArray start(const QString& options = {});
  ~PrivateDisplay();

 private:
  QTemporaryDir dir_;
  QProcess server_;
};
