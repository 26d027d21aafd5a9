// Starting LibreOffice and the bridge that drives it as child processes: each with a HOME of
// its own, in a process group that can be ended as a whole, its diagnostics in a log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace docmill::dochost {

// This process's environment with HOME and TMPDIR set to `home`: LibreOffice keeps its
// settings and locks under HOME, and a private one keeps two offices from meeting there.
std::vector<std::string> EnvironmentWithHome(const std::filesystem::path& home);

// Starts args[0] with `env` in process group `group` (0: a new group that it leads); its
// standard input from descriptor `in` (-1: /dev/null), its standard output to `out` (-1: the
// log), its errors appended to `log`. Raises when it cannot be started.
pid_t SpawnChild(const std::vector<std::string>& args, const std::vector<std::string>& env, pid_t group, int in,
                 int out, const std::filesystem::path& log);

// The last non-empty line of a log, to say why a child failed.
std::string LastLogLine(const std::filesystem::path& log);

}  // namespace docmill::dochost
