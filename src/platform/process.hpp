#pragma once

#include <expected>
#include <string>
#include <vector>

namespace sortbay {

// Starts `argv[0]` (looked up on PATH when it holds no '/') with `argv` as its arguments and
// this process's environment, without a shell. The program does not become a child of this
// process: it is neither waited for nor left behind as a zombie when it ends. With
// `new_session` it also leaves this process's session, so that signals sent to the
// terminal's process group do not reach it.
// Fails with an errno value when the program cannot be started: ENOENT when it is not
// found, EACCES when it cannot be executed, EINVAL for an empty `argv`.
std::expected<void, int> spawn_detached(const std::vector<std::string>& argv, bool new_session = false);

}  // namespace sortbay
