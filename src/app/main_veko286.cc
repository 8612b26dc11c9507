#include "app/command_line.h"

int main(int argc, char** argv) {
  return veko::run_command_line(veko::veko286_profile(), argc, argv);
}
