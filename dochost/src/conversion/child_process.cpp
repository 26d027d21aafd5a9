/*
 * Builds the environment and descriptors for a child process, starts it with posix_spawn and reads
 * its log for the reason of a failure. SpawnChild does not wait: the caller gets the process id
 * and must reap the child itself.
 */
#include "conversion/child_process.h"

#include <fcntl.h>
#include <spawn.h>

#include <cstring>
#include <fstream>

#include "docmill/rtl/sysutils.h"

extern char** environ;

namespace docmill::dochost {

std::vector<std::string> EnvironmentWithHome(const std::filesystem::path& home) {
  std::vector<std::string> env;
  // Inherited values are left out so that the two added below are the only ones. The "=" in the
  // prefix keeps names that merely begin with HOME.
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
  env.push_back("HOME=" + home.string());
  // LibreOffice's own temporary files too: an office killed leaves them in the folder that
  // goes with it, not in the system's.
  env.push_back("TMPDIR=" + home.string());
  return env;
}

pid_t SpawnChild(const std::vector<std::string>& args, const std::vector<std::string>& env, pid_t group, int in,
                 int out, const std::filesystem::path& log) {
  // These pointers borrow the strings of args and env, which must stay unchanged until posix_spawn
  // returns. The program path comes from argv[0] and is not searched for on PATH, so args needs at
  // least one entry.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Descriptor 2 must be opened before the step below copies it to 1; the other way round,
  // standard output would go to this process's own error output instead of the log.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  else posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, group);
  pid_t pid = 0;
  // The error number is the return value, not errno.
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw Exception("LibreOffice could not be started (" + std::string(std::strerror(rc)) + ")");
  return pid;
}

// A log that is missing or holds only blank lines gives an empty string, which callers can replace
// with another reason.
std::string LastLogLine(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line))
    if (!Trim(line).empty()) last = Trim(line);
  return last;
}

}  // namespace docmill::dochost
