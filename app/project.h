// The program's start: the application object gets its title and the three
// windows are created in their order (main window, find dialog, about box),
// then wired together. The forms belong to the application object.
#pragma once

#include "platform/ui/application.h"

class TCardeckMainForm;
class TCardeckFindForm;
class TFormAboutBox;

struct TCardeckForms {
  TCardeckMainForm& Main;
  TCardeckFindForm& Finder;
  TFormAboutBox& About;
};

TCardeckForms CreateCardeckForms(cvui::TApplication& application);
