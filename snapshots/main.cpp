// zoved-snapshots: renders every registered screen to PNG, in the light and
// the dark appearance, at a device pixel ratio of 2, without a display.
//   zoved-snapshots [--out DIR] [--list] [scene...]
// Scenes may be named by wildcard patterns; without any, all are rendered.

#include "platform/base/leak_check.h"
#include "snapshots/snapshot_palette.h"
#include "snapshots/snapshot_scene.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>

namespace {

// Points HOME and the XDG folders at a fresh folder, and drops the session
// bus, so a run neither reads nor writes the user's settings and files.
std::string isolateHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zoved-snapshots-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  const std::filesystem::path home(pattern);
  setenv("HOME", pattern.c_str(), 1);
  for (const auto& [variable, folder] : {std::pair{"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
                                         {"XDG_CACHE_HOME", ".cache"}, {"XDG_STATE_HOME", ".local/state"}}) {
    std::filesystem::create_directories(home / folder);
    setenv(variable, (home / folder).c_str(), 1);
  }
  setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  return pattern;
}

bool selected(const SnapshotScene& scene, const QStringList& filters) {
  if (filters.isEmpty()) return true;
  for (const QString& filter : filters) {
    if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(filter)).match(scene.name).hasMatch())
      return true;
  }
  return false;
}

// Builds the scene and lays it out as a shown window would be.
std::unique_ptr<QWidget> build(const SnapshotScene& scene) {
  std::unique_ptr<QWidget> widget = scene.make();
  widget->setAttribute(Qt::WA_DontShowOnScreen);
  widget->show();
  QCoreApplication::processEvents();
  return widget;
}

int usage() {
  std::fputs("usage: zoved-snapshots [--out DIR] [--list] [scene...]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string home = isolateHome();
  if (home.empty()) {
    std::perror("zoved-snapshots: temporary home");
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The support chat's web engine: no sandbox as root, no GPU offscreen.
  if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  keepGLDriverLoadedForLeakCheck();
  int status = 0;
  {
    QApplication app(argc, argv);
    QString out = QStringLiteral("build/snapshots");
    bool list = false;
    QStringList filters;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
      const QString& argument = arguments[i];
      if (argument == QLatin1String("--out")) {
        if (++i == arguments.size()) return usage();
        out = arguments[i];
      } else if (argument == QLatin1String("--list")) {
        list = true;
      } else if (argument.startsWith(QLatin1String("--"))) {
        return usage();
      } else {
        filters << argument;
      }
    }

    std::vector<const SnapshotScene*> scenes;
    for (const SnapshotScene& scene : snapshotScenes()) {
      if (selected(scene, filters)) scenes.push_back(&scene);
    }
    if (scenes.empty()) {
      std::fprintf(stderr, "zoved-snapshots: no scene matches %s\n", qPrintable(filters.join(u' ')));
      status = 1;
    } else if (list) {
      // Name and logical size; the images are twice as large.
      for (const SnapshotScene* scene : scenes) {
        const auto widget = build(*scene);
        std::printf("%s %dx%d\n", qPrintable(scene->name), widget->width(), widget->height());
      }
    } else if (!QDir().mkpath(out)) {
      std::fprintf(stderr, "zoved-snapshots: cannot create %s\n", qPrintable(out));
      status = 1;
    } else {
      Theme& theme = Theme::shared();
      for (const auto& [appearance, suffix] : {std::pair{Appearance::Light, "light"}, {Appearance::Dark, "dark"}}) {
        theme.setAppearanceOverride(appearance);
        QApplication::setPalette(snapshotPalette(theme));
        for (const SnapshotScene* scene : scenes) {
          const auto widget = build(*scene);
          QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
          image.setDevicePixelRatio(2);
          image.fill(Qt::transparent);
          widget->render(&image);
          const QString path = QDir(out).filePath(QStringLiteral("%1-%2.png").arg(scene->name, suffix));
          if (!image.save(path)) {
            std::fprintf(stderr, "zoved-snapshots: cannot write %s\n", qPrintable(path));
            status = 1;
          } else {
            std::printf("%s\n", qPrintable(path));
          }
        }
      }
      theme.setAppearanceOverride(std::nullopt);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
