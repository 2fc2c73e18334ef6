// A shell's job control, just enough to test suspending: runs a command as
// the terminal's foreground job; when the job stops it takes the terminal
// back and prints "[stopped]"; a line "fg" continues the job in the
// foreground; at the end it prints "[status N]" and ends with status N. SIGUSR1 makes it take the
// terminal from the running job, as when another job is brought to the
// foreground, and print "[foreground]".
// Usage: job_shell COMMAND [ARG...]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void take_the_terminal(int) {
  tcsetpgrp(STDIN_FILENO, getpgrp());
  const char said[] = "[foreground]\n";
  ssize_t ignored = write(STDOUT_FILENO, said, sizeof said - 1);
  (void)ignored;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  signal(SIGTTOU, SIG_IGN);  // a shell may set the foreground group
  signal(SIGTSTP, SIG_IGN);
  struct sigaction take {};
  take.sa_handler = take_the_terminal;
  take.sa_flags = SA_RESTART;  // waitpid goes on waiting
  sigaction(SIGUSR1, &take, nullptr);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    signal(SIGTTOU, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGUSR1, SIG_DFL);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) return 1;
    if (WIFSTOPPED(status)) {
      tcsetpgrp(STDIN_FILENO, getpgrp());
      std::printf("[stopped]\n");
      std::fflush(stdout);
      char line[64];
      while (fgets(line, sizeof line, stdin) && std::strcmp(line, "fg\n") != 0) {
      }
      tcsetpgrp(STDIN_FILENO, job);
      kill(-job, SIGCONT);
      continue;
    }
    tcsetpgrp(STDIN_FILENO, getpgrp());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("[status %d]\n", code);
    return code;
  }
}
