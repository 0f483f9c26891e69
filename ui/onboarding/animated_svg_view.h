#pragma once

#include "ui/kit/tokens.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QSvgRenderer;

// One illustration from the resources, `<name>.svg`, drawn with its SVG
// animations (the animateTransform and animateColor elements QtSvg plays)
// on a transparent background: at its own size, scaled down to fit and
// centred. A name that is not there leaves the view empty. In the dark
// appearance the illustration's dark and grey captions turn light.
class AnimatedSVGView : public QWidget {
  Q_OBJECT

 public:
  explicit AnimatedSVGView(const QString& svgName, QWidget* parent = nullptr);
  ~AnimatedSVGView() override;

  const QString& svgName() const { return svgName_; }
  // Loads the illustration of a new name; the same name again keeps the
  // drawing and its animation as they are.
  void setSvgName(const QString& svgName);
  // The name last loaded, whether or not it was found.
  const std::optional<QString>& loadedSvgName() const { return loadedSvgName_; }
  // How many times an illustration was loaded.
  int loadCount() const { return loadCount_; }
  bool hasIllustration() const;
  bool isAnimated() const;

  // Draws the illustration as it stands before its animations start, so a
  // picture of it is the same every time.
  void holdStill();
  // The whole drawing's opacity (a fade of the carousel).
  void setOpacity(qreal opacity);

  QSize sizeHint() const override;

  // Where `name` is among the resources: `<name>.svg` at the top, else under
  // "resources/images".
  static std::optional<QString> illustrationPath(const QString& name);
  // The SVG document as drawn in `appearance`: in the dark one, `text`
  // elements directly under the root whose fill is "#161616" or "#999" get
  // "#FFFFFF" or "#CCC"; without `animated` the animation elements are left
  // out. Empty when the document is not well-formed.
  static QByteArray themedSvg(const QByteArray& svg, Appearance appearance, bool animated = true);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void load();
  void rebuildRenderer();

  QString svgName_;
  std::optional<QString> loadedSvgName_;
  QByteArray source_;
  std::unique_ptr<QSvgRenderer> renderer_;
  bool animated_ = true;
  qreal opacity_ = 1.0;
  int loadCount_ = 0;
};
