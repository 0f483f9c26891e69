#include "platform/pasteboard.h"

#include "platform/shared_instances.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

#include <memory>

namespace {

class QtPasteboard : public Pasteboard {
 public:
  QtPasteboard() {
    if (QClipboard* clipboard = this->clipboard()) {
      connection_ = QObject::connect(clipboard, &QClipboard::changed, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) ++changes_;
      });
    }
  }
  ~QtPasteboard() override { QObject::disconnect(connection_); }

  PasteboardSnapshot snapshot() override {
    QClipboard* clipboard = this->clipboard();
    if (!clipboard) return {};
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    if (!mime) return {};
    PasteboardItem item;
    for (const QString& format : mime->formats()) {
      const QByteArray data = mime->data(format);
      if (data.isNull()) continue;
      item.formats.append({format, data});
    }
    if (item.formats.isEmpty()) return {};
    return {item};
  }

  bool writeString(const QString& text) override {
    QClipboard* clipboard = this->clipboard();
    if (!clipboard) return false;
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    clipboard->setMimeData(mime.release(), QClipboard::Clipboard);
    // Only a clipboard that other applications can read counts as written.
    return ownsWindowSystemClipboard(*clipboard);
  }

  void write(const PasteboardSnapshot& items) override {
    QClipboard* clipboard = this->clipboard();
    if (!clipboard) return;
    auto mime = std::make_unique<QMimeData>();
    // The clipboard holds one item; a later item's format replaces an
    // earlier one's.
    for (const PasteboardItem& item : items) {
      for (const auto& [format, data] : item.formats) mime->setData(format, data);
    }
    clipboard->setMimeData(mime.release(), QClipboard::Clipboard);
  }

  quint64 changeCount() const override { return changes_; }

 private:
  static QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
  }

  static bool ownsWindowSystemClipboard(QClipboard& clipboard) {
    const QString platform = QGuiApplication::platformName();
    // These keep the clipboard inside the process.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    return clipboard.ownsClipboard();
  }

  QMetaObject::Connection connection_;
  quint64 changes_ = 0;
};

}  // namespace

Pasteboard& Pasteboard::shared() { return SharedInstances::get<Pasteboard>(); }

std::unique_ptr<Pasteboard> Pasteboard::makeShared() { return std::make_unique<QtPasteboard>(); }
