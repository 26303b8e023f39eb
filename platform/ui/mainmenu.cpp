/*
 * Builds named menu actions and submenus, so that callers and tests can find them by object name.
 */
#include "platform/ui/mainmenu.h"

#include "platform/ui/guard.h"

namespace cvui {

QAction* AddMenuItem(QWidget* menuOrBar, const QString& name, const QString& caption, std::function<void()> handler) {
  auto* action = new QAction(menuOrBar);
  action->setObjectName(name);
  if (caption == "-")
    action->setSeparator(true);
  else
    action->setText(caption);
  // The action is also the connection's context, so the handler lives no longer than its item.
  // Without a handler nothing is connected.
  if (handler)
    QObject::connect(action, &QAction::triggered, action, [handler = std::move(handler)] { Guarded(handler); });
  menuOrBar->addAction(action);
  return action;
}

QMenu* AddSubMenu(QMenuBar* bar, const QString& name, const QString& caption) {
  QMenu* menu = bar->addMenu(caption);
  menu->setObjectName(name);
  // The bar's entry is an action separate from the menu: "Edit" names it "EditItem".
  menu->menuAction()->setObjectName(name + "Item");
  return menu;
}

}  // namespace cvui
