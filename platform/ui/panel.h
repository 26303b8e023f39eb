// TPanel: a plain container with an outer and an inner bevel, each lowered,
// raised or absent. Controls placed in it take positions relative to the
// panel. Callers give name and geometry; the bevels default to a raised outer
// edge and no inner one.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

namespace cvui {

enum class TPanelBevel { None, Lowered, Raised };

class TPanel : public QWidget {
  Q_OBJECT

 public:
  TPanel(QWidget* parent, const QString& name, const QRect& geometry);

  void SetBevels(TPanelBevel outer, TPanelBevel inner);
  TPanelBevel BevelOuter() const { return outer_; }
  TPanelBevel BevelInner() const { return inner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TPanelBevel outer_ = TPanelBevel::Raised;
  TPanelBevel inner_ = TPanelBevel::None;
};

}  // namespace cvui
