// The thrum executable: everything happens in the command tree.
#include "cmd/root.h"

int main(int argc, char** argv) {
  thrum::cmd::Execute(argc, argv);
  return 0;
}
