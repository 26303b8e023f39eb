// Items of a form's main menu. A caption marks its accelerator letter with
// "&" ("E&xit"); the caption "-" makes a separator. Handlers run through the
// default exception box. The items belong to the menu or bar they are added to.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <functional>

namespace cvui {

QAction* AddMenuItem(QWidget* menuOrBar, const QString& name, const QString& caption,
                     std::function<void()> handler = {});

QMenu* AddSubMenu(QMenuBar* bar, const QString& name, const QString& caption);

}  // namespace cvui
