#include "cmd/start.h"

namespace thrum::cmd {

void runStart(const std::vector<std::string>&) {}

}  // namespace thrum::cmd
