// CardeckProject: the card-file program. It keeps its cards in the current directory.
#include "app/project.h"

int main(int argc, char** argv) {
  cvui::TApplication application(argc, argv);
  CreateCardeckForms(application);
  return application.Run();
}
