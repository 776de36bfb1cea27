// The start subcommand: the agent's main flow and its heartbeat loops.
#ifndef THRUM_CMD_START_H_
#define THRUM_CMD_START_H_

#include <string>
#include <vector>

namespace thrum::cmd {

// The run action of `thrum start`; the positional words are ignored.
void runStart(const std::vector<std::string>& args);

}  // namespace thrum::cmd

#endif  // THRUM_CMD_START_H_
