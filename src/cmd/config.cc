#include "cmd/config.h"

namespace thrum::cmd {

void initConfig() {}
void Initialize() {}
std::string ApiURL() { return ""; }
std::string RuleHostName() { return ""; }
std::string MemoryThreshold() { return ""; }
std::string CpuThreshold() { return ""; }
std::string ProcessCondition() { return ""; }
std::string AccountID() { return ""; }

}  // namespace thrum::cmd
