// Runs a command as a child subreaper, so that what a launcher starts and
// leaves behind (`gio open` hands the program off and ends at once) becomes
// this process's child and its exit status can be seen.
//   reap_launch <command> [args…]
// Prints one line per process that ends, as it ends, on standard output:
//   "exit <pid> <status> <name>" or "signal <pid> <signal> <name>"
// (<name> is the process's command name, read before it is reaped), and
// "done" once no child is left. The command and all it starts write their
// own output to standard error, so that it never mixes with these lines. Its
// own exit status is 0, or 2 when the command cannot be started.
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string command_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "?" : name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reap_launch <command> [args…]\n");
    return 2;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("reap_launch: PR_SET_CHILD_SUBREAPER");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("reap_launch: fork");
    return 2;
  }
  if (child == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(argv[1], argv + 1);
    std::perror("reap_launch: exec");
    _exit(127);
  }
  for (;;) {
    siginfo_t info{};
    // Look first, reap after: the name is gone once the process is reaped.
    if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: nothing left
    }
    const pid_t pid = info.si_pid;
    const std::string name = command_name(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) std::printf("exit %d %d %s\n", pid, WEXITSTATUS(status), name.c_str());
    else if (WIFSIGNALED(status)) std::printf("signal %d %d %s\n", pid, WTERMSIG(status), name.c_str());
    std::fflush(stdout);
  }
  std::printf("done\n");
  return 0;
}
