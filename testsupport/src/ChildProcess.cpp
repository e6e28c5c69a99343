/*
 * Starts a program with its standard streams on pipes, gathers what it writes, and reports how it
 * ended. The constructor forks and waits until the exec has succeeded or failed. After that
 * Collect() reads the streams for the waiting methods and for Finish(), except that an interactive
 * child's errors are read by a thread of their own, which shares run with the callers under lock.
 * Once status is set the child has been reaped, and its pid must not be signalled or waited for
 * again.
 */
#include "TestSupport/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace TestSupport {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it has to be called before anything that may change it, such as close().
std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Clamped at 0 because poll() takes a negative timeout as no limit. Fractions are cut off: 0.9 ms
// left gives 0, which the callers treat as expired.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// A death by signal is reported as a shell does: SIGKILL, number 9, gives 137.
int ExitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// This process's environment with `additions` in place of the same names.
std::vector<std::string> Environment(const std::vector<std::string>& additions) {
  std::vector<std::string> result = additions;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name keeps its '=', so an addition "PATH=/x" replaces PATH but not PATHS.
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& addition : additions) replaced |= addition.rfind(name, 0) == 0;
    if (!replaced) result.push_back(text);
  }
  return result;
}

// The pointers lead into the strings of `texts`, which must outlive them and stay unchanged until
// the exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Standard input as a file that holds all of it: the child reads it at its
// own pace, and one that never reads cannot block the test.
File InputFile(const std::string& text) {
  File file(std::tmpfile(), &std::fclose);
  if (!file) throw SystemError("tmpfile");
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fflush(file.get()) != 0) {
    throw SystemError("writing standard input");
  }
  // The child's descriptor shares this file's offset; without the rewind it would start at the end
  // and read nothing.
  std::rewind(file.get());
  return file;
}

void CloseAll(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    // Skipping -1 lets the error paths pass descriptors that were not opened.
    if (fd >= 0) close(fd);
  }
}

ChildOptions InteractiveOptions(const std::vector<std::string>& command, const std::string& netns,
                                const std::vector<std::string>& environment) {
  ChildOptions options;
  options.argv = command;
  options.environment = environment;
  options.interactive = true;
  options.netns = netns;
  return options;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& netns,
                           const std::vector<std::string>& environment)
    : ChildProcess(InteractiveOptions(command, netns, environment)) {}

ChildProcess::ChildProcess(ChildOptions options) {
  if (options.argv.empty()) throw std::invalid_argument("ChildProcess: no program");
  program = options.argv[0];
  // A child that ended makes Send() fail with EPIPE rather than end the test.
  if (options.interactive) signal(SIGPIPE, SIG_IGN);
  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1}, started[2] = {-1, -1};
  // Close-on-exec keeps these ends out of the new program; the copies dup2 puts on the standard
  // streams do not inherit the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      (options.interactive && pipe2(in, O_CLOEXEC) != 0) || pipe2(started, O_CLOEXEC) != 0) {
    // Built before CloseAll(), which could overwrite errno.
    const std::runtime_error error = SystemError("pipe2");
    CloseAll({out[0], out[1], err[0], err[1], in[0], in[1], started[0], started[1]});
    throw error;
  }
  int netnsFd = -1;
  if (!options.netns.empty()) {
    netnsFd = open(("/run/netns/" + options.netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (netnsFd < 0) {
      CloseAll({out[0], out[1], err[0], err[1], in[0], in[1], started[0], started[1]});
      throw std::runtime_error("no network namespace " + options.netns);
    }
  }
  // Fills the pipe so that the child's first write to standard output blocks until this side
  // reads. Non-blocking mode ends the loop when the pipe is full. It is then undone, because the
  // flag belongs to the open pipe end, which the child shares. The zero bytes come first in the
  // collected output.
  if (options.stalledOutput) {
    const int flags = fcntl(out[1], F_GETFL);
    fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
    const char filler[4096] = {};
    while (write(out[1], filler, sizeof filler) > 0) {
    }
    fcntl(out[1], F_SETFL, flags);
  }
  File inputFile(nullptr, &std::fclose);
  if (!options.interactive && !options.input.empty()) inputFile = InputFile(options.input);
  // The environment and both pointer arrays are made before the fork, since the child must not
  // allocate memory.
  std::vector<std::string> environment = Environment(options.environment);
  const std::vector<char*> argv = Pointers(options.argv);
  const std::vector<char*> envp = Pointers(environment);
  const int inputFd = inputFile ? fileno(inputFile.get()) : -1;
  const char* directory =
      options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

  // Between fork and exec only calls that are safe in a copy of a threaded process.
  const pid_t parent = getpid();
  pid = fork();
  if (pid == 0) {
    const auto fail = [&] {
      // Sends errno up the `started` pipe, where the constructor turns it into an exception.
      const int error = errno;
      while (write(started[1], &error, sizeof error) < 0 && errno == EINTR) {
      }
      _exit(127);
    };
    if (options.interactive) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The death signal covers only a parent that dies after prctl; if it was gone before, the
      // parent pid has already changed.
      if (getppid() != parent) _exit(127);
    }
    if (netnsFd >= 0 && setns(netnsFd, CLONE_NEWNET) != 0) fail();
    if (in[0] >= 0) {
      dup2(in[0], STDIN_FILENO);
    } else if (inputFd >= 0) {
      dup2(inputFd, STDIN_FILENO);
    } else {
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0) fail();
      // If descriptor 0 was closed in this process, open() returns 0 itself, and closing it would
      // leave the child without standard input.
      if (null != STDIN_FILENO) {
        dup2(null, STDIN_FILENO);
        close(null);
      }
    }
    dup2(out[1], STDOUT_FILENO);
    // With errorsIntoOutput nobody holds the error pipe's write end after the exec, so its reader
    // sees the end at once.
    dup2(options.errorsIntoOutput ? out[1] : err[1], STDERR_FILENO);
    // Comes after the dup2 calls, which would open the stream again.
    if (options.closedStream >= 0) close(options.closedStream);
    // Before the exec, so a relative program path is resolved in the new directory.
    if (directory != nullptr && chdir(directory) != 0) fail();
    if (options.interactive) {
      // The test's own mask and handlers are not the child's.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // Exec resets handlers but keeps ignored signals ignored, and SIGPIPE is ignored by this
      // very constructor.
      for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(number, SIG_DFL);
    }
    execve(argv[0], argv.data(), envp.data());
    fail();
  }
  const int forkError = errno;
  // The parent must drop its copies of the child's ends: while it held a write end, reads on that
  // pipe would not reach the end, and the read of `started` below would wait forever.
  CloseAll({netnsFd, out[1], err[1], in[0], started[1]});
  if (pid < 0) {
    CloseAll({out[0], err[0], in[1], started[0]});
    errno = forkError;
    throw SystemError("fork");
  }
  // The exec closes this pipe; an error number on it means the child never started.
  int childError = 0;
  ssize_t got;
  while ((got = read(started[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  close(started[0]);
  if (got > 0) {
    // Reaps the failed child. The pipes are closed by hand too, as the destructor does not run for
    // an object whose constructor throws.
    waitpid(pid, nullptr, 0);
    pid = -1;
    CloseAll({out[0], err[0], in[1]});
    throw std::runtime_error("starting " + program + ": " + std::strerror(childError));
  }
  input = in[1];
  // fds holds what is still to be read and turns to -1 at end of stream; openFds keeps the
  // descriptors for closing.
  fds = {out[0], err[0]};
  openFds = fds;
  // Left at -1 where the kernel has no pidfd_open; Reap() then sleeps in short steps instead.
  pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  interactive = options.interactive;
  if (interactive) {
    fds[1] = -1;  // the error reader's alone
    errorReader = std::thread([this, fd = err[0]] { CollectErrors(fd); });
  }
}

ChildProcess::~ChildProcess() {
  if (pid > 0 && !status) {
    // The kill comes before the join, because the error reader returns only when the pipe's write
    // end is closed. The descriptors are closed last, as the thread reads one of them.
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  StopErrorReader();
  CloseAll({input, pidFd, openFds[0], openFds[1]});
}

void ChildProcess::CollectErrors(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    // Taken only for the append, not during the read, so Errors() need not wait for the child to
    // write.
    std::lock_guard<std::mutex> hold(lock);
    run.errors.append(buffer, static_cast<std::size_t>(got));
    errorsGrew.notify_all();
  }
}

void ChildProcess::StopErrorReader() {
  if (errorReader.joinable()) errorReader.join();
}

void ChildProcess::Signal(int number) {
  // After reaping, the system may give the pid to another process.
  if (pid > 0 && !status) kill(pid, number);
}

void ChildProcess::Send(const std::string& line) {
  if (input < 0) throw std::logic_error("Send: " + program + " was not started interactive");
  const std::string whole = line + "\n";
  std::size_t done = 0;
  while (done < whole.size()) {
    // A pipe may take only part of the line, so the rest is sent in further rounds.
    const ssize_t wrote = write(input, whole.data() + done, whole.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) throw std::runtime_error("the child no longer reads: " + line);
    done += static_cast<std::size_t>(wrote);
  }
}

void ChildProcess::CloseOutput() {
  if (openFds[0] >= 0) close(openFds[0]);
  // Set to -1 so that the destructor does not close the number again after it may have been
  // reused.
  openFds[0] = -1;
  fds[0] = -1;
}

// Reads until done() holds, both streams have ended, or the deadline passes; only the last gives
// false. True therefore does not prove done(), and callers check their condition again. done() is
// asked first, so text already collected is enough even with a timeout of 0.
template <typename Done>
bool ChildProcess::Collect(Clock::time_point deadline, Done done) {
  std::array<std::string*, 2> texts = {&run.output, &run.errors};
  while (!done()) {
    if (fds[0] < 0 && fds[1] < 0) return true;
    const int left = RemainingMs(deadline);
    if (left <= 0) return false;
    std::array<pollfd, 2> streams = {pollfd{fds[0], POLLIN, 0}, pollfd{fds[1], POLLIN, 0}};
    const int ready = poll(streams.data(), streams.size(), left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw SystemError("poll");
    for (std::size_t i = 0; i < streams.size(); ++i) {
      // A hang-up without data also sets revents; the read then returns 0 and the stream is marked
      // ended.
      if (fds[i] < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = read(fds[i], buffer, sizeof buffer);
      if (count > 0) {
        std::lock_guard<std::mutex> hold(lock);
        texts[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        fds[i] = -1;  // closed: poll skips negative descriptors
      }
    }
  }
  return true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  // The search starts at readUpTo, and the text stays in run.output. With "ab\ncd" the first call
  // returns "ab" and moves readUpTo to 3; the next returns nothing until the newline after "cd"
  // arrives.
  const auto lineEnd = [&] { return run.output.find('\n', readUpTo); };
  Collect(Clock::now() + timeout, [&] { return lineEnd() != std::string::npos; });
  const std::size_t end = lineEnd();
  if (end == std::string::npos) return std::nullopt;
  std::string line = run.output.substr(readUpTo, end - readUpTo);
  readUpTo = end + 1;
  return line;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  // Searches from the beginning of the output, including lines ReadLine() has already returned.
  Collect(Clock::now() + limit, [&] { return run.output.find(text) != std::string::npos; });
  return run.output.find(text) != std::string::npos;
}

bool ChildProcess::WaitForOutputLines(std::size_t lines, std::chrono::milliseconds limit) {
  const auto enough = [&] {
    return static_cast<std::size_t>(std::count(run.output.begin(), run.output.end(), '\n')) >=
           lines;
  };
  Collect(Clock::now() + limit, enough);
  return enough();
}

bool ChildProcess::WaitForErrors(const std::string& text, std::chrono::milliseconds limit) {
  // The reader thread does the collecting here, so this waits for its notice. The end of the
  // stream gives none: if the text does not come, the whole limit is used.
  if (interactive) {
    std::unique_lock<std::mutex> hold(lock);
    return errorsGrew.wait_for(hold, limit,
                               [&] { return run.errors.find(text) != std::string::npos; });
  }
  Collect(Clock::now() + limit, [&] { return run.errors.find(text) != std::string::npos; });
  return run.errors.find(text) != std::string::npos;
}

std::string ChildProcess::Errors() {
  std::lock_guard<std::mutex> hold(lock);
  return run.errors;
}

bool ChildProcess::Reap(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int raw = 0;
    // Asked without blocking and before the time check, so a timeout of 0 still notices a child
    // that has ended.
    const pid_t reaped = waitpid(pid, &raw, WNOHANG);
    if (reaped == pid) {
      status = ExitStatus(raw);
      return true;
    }
    if (reaped < 0 && errno != EINTR) throw SystemError("waitpid");
    const int left = RemainingMs(deadline);
    if (left <= 0) return false;
    if (pidFd >= 0) {
      // A pidfd becomes readable when the process ends; the loop then collects the status with
      // waitpid.
      pollfd ended{pidFd, POLLIN, 0};
      poll(&ended, 1, left);
    } else {
      usleep(static_cast<useconds_t>(std::min(left, 10)) * 1000);
    }
  }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // A known status is returned without waiting. Output is not read here, so a child blocked on a
  // full output pipe does not end during this wait.
  if (!status && (pid < 0 || !Reap(timeout))) return std::nullopt;
  // Its last lines may still be in the pipe: Errors() after Wait() has them all.
  StopErrorReader();
  std::lock_guard<std::mutex> hold(lock);
  run.exitStatus = *status;
  return status;
}

// Looks once; if the child has ended, this call also reaps it and stores its status.
bool ChildProcess::Running() { return !Wait(std::chrono::milliseconds(0)); }

ChildRun ChildProcess::Finish(std::chrono::milliseconds limit) {
  if (pid < 0) return run;
  // An interactive child that waits for the end of its input gets it.
  if (input >= 0) close(input);
  input = -1;
  // The limit covers the reading. When both streams end in time, the waitpid below blocks until
  // the child exits.
  const bool ended = Collect(Clock::now() + limit, [this] { return fds[0] < 0 && fds[1] < 0; });
  if (!ended && !status) kill(pid, SIGKILL);
  if (!status) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {
      if (errno != EINTR) throw SystemError("waitpid");
    }
    status = ExitStatus(raw);
  }
  StopErrorReader();
  std::lock_guard<std::mutex> hold(lock);
  if (!ended) {
    run.errors += "\n(the test killed " + program + ": still running after " +
                  std::to_string(limit.count()) + " ms)\n";
    // -1 marks a child stopped by the limit, apart from the 137 of one killed by SIGKILL from
    // elsewhere.
    run.exitStatus = -1;
    return run;
  }
  run.exitStatus = *status;
  return run;
}

ChildRun RunChild(ChildOptions options, std::chrono::milliseconds limit) {
  // The temporary lives until Finish() has returned its result; its destructor then closes the
  // pipes.
  return ChildProcess(std::move(options)).Finish(limit);
}

}  // namespace TestSupport
