// cvdbf: a command-line tool for dBase files.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("cvdbf %s\n", CARDECK_VERSION);
    return 0;
  }
  std::printf("usage: cvdbf COMMAND [OPTIONS] FILE\n");
  return argc >= 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
}
