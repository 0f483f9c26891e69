#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Catches the addresses of the given schemes (https unless told) that the
// code opens through QDesktopServices while it exists, instead of starting
// a browser.
class OpenedLinks : public QObject {
  Q_OBJECT

 public:
  explicit OpenedLinks(QStringList schemes = {QStringLiteral("https")}) : schemes_(std::move(schemes)) {
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~OpenedLinks() override {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }
  OpenedLinks(const OpenedLinks&) = delete;
  OpenedLinks& operator=(const OpenedLinks&) = delete;

  QList<QUrl> urls;

 public Q_SLOTS:
  void open(const QUrl& url) { urls << url; }

 private:
  QStringList schemes_;
};
