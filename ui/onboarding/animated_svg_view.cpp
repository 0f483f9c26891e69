/*
 * Loads an SVG illustration by name, adapts its markup to the appearance and paints it centred in
 * the widget. load() keeps the file's bytes unmodified in source_, and rebuildRenderer() derives a
 * fresh document from them whenever the appearance or the animation setting changes, so
 * recolouring never builds on earlier recolouring. A missing, unreadable or malformed file leaves
 * no valid renderer; the size hint is then 0 × 0 and painting does nothing.
 */
#include "ui/onboarding/animated_svg_view.h"

#include "platform/base/bundle.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

bool isAnimationElement(QStringView name) {
  return name == u"animate" || name == u"animateTransform" || name == u"animateColor" ||
         name == u"animateMotion" || name == u"set";
}

// The light fill a dark-appearance caption gets, if its fill is one of the
// two the illustrations draw captions in.
std::optional<QString> darkCaptionFill(QStringView fill) {
  // The match is on the exact text of the attribute: "#999" becomes "#CCC", but "#999999" would
  // keep its colour.
  if (fill == u"#161616") return QStringLiteral("#FFFFFF");
  if (fill == u"#999") return QStringLiteral("#CCC");
  return std::nullopt;
}

}  // namespace

AnimatedSVGView::AnimatedSVGView(const QString& svgName, QWidget* parent) : QWidget(parent), svgName_(svgName) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  load();
  // Caption colours are written into the document the renderer was built from, so a repaint alone
  // would still show the old ones.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
    rebuildRenderer();
    update();
  });
}

AnimatedSVGView::~AnimatedSVGView() = default;

void AnimatedSVGView::setSvgName(const QString& svgName) {
  // Compares with the name last loaded, which is recorded even when loading fails, so setting the
  // same name again does not retry the file.
  if (loadedSvgName_ == svgName) return;
  svgName_ = svgName;
  load();
  update();
}

bool AnimatedSVGView::hasIllustration() const { return renderer_ && renderer_->isValid(); }

bool AnimatedSVGView::isAnimated() const { return hasIllustration() && renderer_->animated(); }

// Works one way: nothing here turns animation back on, and later loads stay still too.
void AnimatedSVGView::holdStill() {
  if (!animated_) return;
  animated_ = false;
  rebuildRenderer();
  update();
}

void AnimatedSVGView::setOpacity(qreal opacity) {
  opacity_ = opacity;
  update();
}

QSize AnimatedSVGView::sizeHint() const { return hasIllustration() ? renderer_->defaultSize() : QSize(0, 0); }

// Asks the bundle first, then tries the nested images folder, where "wave" gives
// resources/images/wave.svg under the resources directory.
std::optional<QString> AnimatedSVGView::illustrationPath(const QString& name) {
  const Bundle& bundle = Bundle::main();
  if (std::optional<QString> path = bundle.pathForResource(name, QStringLiteral("svg"))) return path;
  const QString nested = QDir(bundle.resourcesDir()).filePath(QStringLiteral("resources/images/%1.svg").arg(name));
  if (QFileInfo(nested).isFile()) return nested;
  return std::nullopt;
}

// Copies the document token by token, changing caption fills and leaving out animation elements as
// asked. In <svg><circle><animate/></circle></svg>, animate opens at depth 3, so skippingFrom is 3
// until its end tag, and circle closes normally at depth 2.
QByteArray AnimatedSVGView::themedSvg(const QByteArray& svg, Appearance appearance, bool animated) {
  QXmlStreamReader reader(svg);
  QByteArray out;
  QXmlStreamWriter writer(&out);
  int depth = 0;
  int skippingFrom = 0;  // depth of the animation element being left out
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::Invalid) break;
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      if (skippingFrom != 0) continue;
      if (!animated && isAnimationElement(reader.name())) {
        skippingFrom = depth;
        continue;
      }
      // Depth 2 means a direct child of the root; text nested inside a group keeps its fill.
      const bool caption = appearance == Appearance::Dark && depth == 2 && reader.name() == u"text";
      const std::optional<QString> fill =
          caption ? darkCaptionFill(reader.attributes().value(QStringLiteral("fill"))) : std::nullopt;
      // Names as written, declarations as attributes: the writer's own
      // namespace handling would invent prefixes.
      writer.writeStartElement(reader.qualifiedName().toString());
      for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations()) {
        const QString prefix = declaration.prefix().toString();
        writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                              declaration.namespaceUri().toString());
      }
      for (const QXmlStreamAttribute& attribute : reader.attributes()) {
        const QString name = attribute.qualifiedName().toString();
        writer.writeAttribute(name, fill && name == u"fill" ? *fill : attribute.value().toString());
      }
      continue;
    }
    if (token == QXmlStreamReader::EndElement) {
      // Read before the reset below, so the animation element's own end tag is left out along with
      // its start tag; writing it would close the parent too early.
      const bool skipped = skippingFrom != 0;
      if (skippingFrom == depth) skippingFrom = 0;
      --depth;
      if (!skipped) writer.writeEndElement();
      continue;
    }
    if (skippingFrom == 0) writer.writeCurrentToken(reader);
  }
  // A parse error discards the partial output; the renderer built from empty bytes is invalid, so
  // nothing is drawn.
  if (reader.hasError()) return {};
  return out;
}

void AnimatedSVGView::load() {
  ++loadCount_;
  loadedSvgName_ = svgName_;
  source_.clear();
  renderer_.reset();
  const std::optional<QString> path = illustrationPath(svgName_);
  if (!path) return;
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoded text is not used; decoding serves to detect bytes that are not UTF-8, which leave
  // source_ empty and the view blank.
  [[maybe_unused]] const QString text = utf8(bytes);
  if (utf8.hasError()) return;
  source_ = bytes;
  rebuildRenderer();
}

void AnimatedSVGView::rebuildRenderer() {
  if (source_.isEmpty()) return;
  // The current frame must be read before renderer_ is replaced. After load() there is no
  // renderer, so a new illustration starts at frame 0.
  const QByteArray document = themedSvg(source_, Theme::shared().appearance(), animated_);
  // The animation goes on from where it was rather than starting over.
  const int frame = renderer_ && animated_ ? renderer_->currentFrame() : 0;
  renderer_ = std::make_unique<QSvgRenderer>(document);
  if (!renderer_->isValid()) return;
  if (frame > 0) renderer_->setCurrentFrame(frame);
  // The connection goes away with the old renderer, so each new one needs its own for animation
  // frames to trigger repaints.
  connect(renderer_.get(), &QSvgRenderer::repaintNeeded, this, qOverload<>(&QWidget::update));
}

void AnimatedSVGView::paintEvent(QPaintEvent*) {
  if (!hasIllustration()) return;
  QSizeF size = renderer_->defaultSize();
  // A document without a usable default size fills the widget instead.
  if (size.isEmpty()) size = rect().size();
  // Never larger than drawn, smaller to fit.
  const qreal scale = std::min({1.0, width() / size.width(), height() / size.height()});
  size *= scale;
  const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity_);
  renderer_->render(&painter, target);
}
