#pragma once

#include <QDialog>
#include <QPixmap>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class SetupSymbol;

// The application icon with its name and tagline beside it.
class BrandingHeaderView : public QWidget {
  Q_OBJECT

 public:
  explicit BrandingHeaderView(QWidget* parent = nullptr);

  // The bundle's display name, else "Zoved".
  static QString appName();
  // The picture shown: the bundle's icon resource, else none (then the
  // "app.fill" symbol stands in).
  bool showsBundleIcon() const { return logoImage_ != nullptr; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }

 private:
  QLabel* logoImage_ = nullptr;
  SetupSymbol* logoSymbol_ = nullptr;
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
};

// A numbered step card with a text and a picture.
class OnboardingCardView : public QWidget {
  Q_OBJECT

 public:
  OnboardingCardView(const QString& number, std::optional<QPixmap> image, const QString& text,
                     QWidget* parent = nullptr);

  void setImage(std::optional<QPixmap> image);
  QLabel* numberLabel() const { return numberLabel_; }
  QLabel* descriptionLabel() const { return descriptionLabel_; }
  bool showsImage() const { return image_.has_value(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF pictureRect() const;

  QLabel* numberLabel_;
  QLabel* descriptionLabel_;
  QWidget* badge_;
  std::optional<QPixmap> image_;
};

// The dialog in which the user edits the words that steer recognition.
class CustomWordsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CustomWordsDialog(QWidget* parent = nullptr);

  QLineEdit* field() const { return field_; }
  QPushButton* saveButton() const { return saveButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

  // Save: stores the text as typed and rebuilds the recognition prompt.
  void accept() override;
  void reject() override;

 private:
  QLineEdit* field_;
  QPushButton* saveButton_;
  QPushButton* cancelButton_;
};

// A card that opens the custom-words dialog.
class CustomWordsView : public QWidget {
  Q_OBJECT

 public:
  explicit CustomWordsView(QWidget* parent = nullptr);

  // Opens the dialog (window-modal, without blocking) and returns it.
  CustomWordsDialog* openDialog();
  QPushButton* actionButton() const { return actionButton_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
  QPushButton* actionButton_;
};
