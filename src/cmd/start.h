// The start subcommand: the agent's main flow and its heartbeat loops.
#ifndef THRUM_CMD_START_H_
#define THRUM_CMD_START_H_

#include <string>
#include <vector>

namespace thrum::cmd {

// The fatal text of a start without any condition.
inline constexpr char kNoCondition[] =
    "Atleast one of memory/cpu/processConditon should be configured";

// The run action of `thrum start`; the positional words are ignored.
void runStart(const std::vector<std::string>& args);

}  // namespace thrum::cmd

#endif  // THRUM_CMD_START_H_
