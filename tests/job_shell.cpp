// A shell's job control, just enough to test suspending: runs a command as
// the terminal's foreground job; when the job stops it takes the terminal
// back and prints "[stopped]"; a line "fg" continues the job in the
// foreground; at the end it prints "[status N]".
// Usage: job_shell COMMAND [ARG...]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  signal(SIGTTOU, SIG_IGN);  // a shell may set the foreground group
  signal(SIGTSTP, SIG_IGN);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    signal(SIGTTOU, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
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
    std::printf("[status %d]\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
  }
}
