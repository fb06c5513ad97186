// A stand-in plot command for the tests. It writes what it received into the file named by
// KWART_FAKE_RECORD (when set), one "key=value" line each:
//   arg=<argument>    once per argv entry, in order (newlines in an argument as "\n")
//   cwd=<directory>
//   own_group=0|1     whether it leads its own process group
//   policy=<n>        sched_getscheduler(0)
//   nice=<n>          getpriority(PRIO_PROCESS, 0)
//   fd0=<dev>:<ino>   identity of standard input, likewise fd1 and fd2
//   child=<pid>       the pid of the helper child (KWART_FAKE_CHILD)
// Before it records anything it waits for one byte on descriptor KWART_FAKE_GO_FD, when
// that is set, so that whatever its starter does right after the start has been done.
// Then, as the environment asks:
//   KWART_FAKE_ERROR_LOG=1   leaves "error.log" in the working directory
//   KWART_FAKE_CHILD=1       forks a child that waits in the same process group
//   KWART_FAKE_READY_FD=<n>  writes one byte to descriptor n once the record is complete
//   KWART_FAKE_WAIT=1        waits until killed
//   KWART_FAKE_EXIT=<code>   exit code (default 0)
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool flag(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string(value) == "1";
}

std::string escaped(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') {
      out += "\\n";
    } else if (*p == '\\') {
      out += "\\\\";
    } else {
      out += *p;
    }
  }
  return out;
}

std::string identity(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "closed";
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

}  // namespace

int main(int argc, char** argv) {
  pid_t child = 0;
  if (flag("KWART_FAKE_CHILD")) {
    child = fork();
    if (child == 0) {
      for (;;) pause();
    }
  }

  if (const char* go = std::getenv("KWART_FAKE_GO_FD")) {
    char byte = 0;
    if (read(std::atoi(go), &byte, 1) != 1) return 98;
  }

  std::string record;
  for (int i = 0; i < argc; ++i) record += "arg=" + escaped(argv[i]) + "\n";
  char cwd[4096];
  record += "cwd=" + std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  record += "own_group=" + std::string(getpgid(0) == getpid() ? "1" : "0") + "\n";
  record += "policy=" + std::to_string(sched_getscheduler(0)) + "\n";
  errno = 0;
  record += "nice=" + std::to_string(getpriority(PRIO_PROCESS, 0)) + "\n";
  for (int fd = 0; fd <= 2; ++fd) {
    record += "fd" + std::to_string(fd) + "=" + identity(fd) + "\n";
  }
  if (child > 0) record += "child=" + std::to_string(child) + "\n";

  if (const char* path = std::getenv("KWART_FAKE_RECORD")) {
    if (FILE* out = std::fopen(path, "w")) {
      std::fputs(record.c_str(), out);
      std::fclose(out);
    }
  }
  if (flag("KWART_FAKE_ERROR_LOG")) {
    if (FILE* out = std::fopen("error.log", "w")) {
      std::fputs("failed\n", out);
      std::fclose(out);
    }
  }
  if (const char* ready = std::getenv("KWART_FAKE_READY_FD")) {
    const char byte = 'r';
    if (write(std::atoi(ready), &byte, 1) != 1) return 99;
  }
  if (flag("KWART_FAKE_WAIT")) {
    for (;;) pause();
  }
  const char* code = std::getenv("KWART_FAKE_EXIT");
  return code ? std::atoi(code) : 0;
}
