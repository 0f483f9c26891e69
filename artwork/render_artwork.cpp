// Rasterises one of our SVG drawings into the resource file the windows
// load: zoved-render-artwork <in.svg> <out.jpg|out.png> <width> <height>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: zoved-render-artwork <in.svg> <out> <width> <height>\n");
    return 2;
  }
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "zoved-render-artwork: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  QImage image(QString::fromLocal8Bit(argv[3]).toInt(), QString::fromLocal8Bit(argv[4]).toInt(),
               QImage::Format_ARGB32_Premultiplied);
  // A JPEG has no alpha: render on white so nothing comes out black.
  image.fill(out.endsWith(QLatin1String(".jpg")) ? Qt::white : Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
  }
  if (!image.save(out, nullptr, 88)) {
    std::fprintf(stderr, "zoved-render-artwork: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
