#include "ui/dashboard/support_chat_backend.h"

#include "platform/base/log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QOpenGLContext>

#include <dlfcn.h>

// Qt's own setter of the context that the web engine's contexts share with
// the windows'; exported by Qt's GUI library.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

// Defined where the web engine is linked in (the module, the tests); absent
// from the application itself, which loads the module instead.
extern "C" SupportChatBackend* zovedMakeWebSupportChatBackend() __attribute__((weak));

namespace {

const Log& loaderLog() {
  static const Log log(QStringLiteral("SupportChat"));
  return log;
}

constexpr char moduleName[] = "zoved-support-chat.so";

// The web engine needs a context to share before it starts. Qt makes one in
// the application object's constructor when asked to, which would load the
// GL driver (with LLVM, under a software renderer) at every launch; the chat
// is the only user, so it is made here, the first time the chat opens.
void ensureShareContext() {
  if (QOpenGLContext::globalShareContext()) return;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto* context = new QOpenGLContext(qApp);
  if (!context->create()) loaderLog().error(QStringLiteral("No OpenGL context for the support chat"));
  qt_gl_set_global_share_context(context);
}

// The module beside the program (the build tree), else where it is installed.
QString modulePath() {
  const QString dir = QCoreApplication::applicationDirPath();
  const QString beside = dir + QLatin1Char('/') + QLatin1String(moduleName);
  if (QFileInfo::exists(beside)) return beside;
  return dir + QStringLiteral("/../lib/zoved/") + QLatin1String(moduleName);
}

using Factory = SupportChatBackend* (*)();

Factory loadFactory() {
  if (zovedMakeWebSupportChatBackend) return zovedMakeWebSupportChatBackend;
  const QString path = modulePath();
  // Kept loaded: the web engine cannot be unloaded.
  void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    loaderLog().error(QStringLiteral("Support chat module not loaded: %1").arg(QString::fromLocal8Bit(::dlerror())));
    return nullptr;
  }
  auto factory = reinterpret_cast<Factory>(::dlsym(handle, "zovedMakeWebSupportChatBackend"));
  if (!factory) loaderLog().error(QStringLiteral("Support chat module has no factory: %1").arg(path));
  return factory;
}

}  // namespace

std::shared_ptr<SupportChatBackend> makeWebSupportChatBackend() {
  ensureShareContext();
  static const Factory factory = loadFactory();
  if (!factory) return nullptr;
  return std::shared_ptr<SupportChatBackend>(factory());
}
