/*
 * Starts a program with pipes on its three standard streams and follows it to its end. A thread
 * gathers standard error in a string under a lock and wakes WaitForErrors(), while standard output
 * is read on the caller's thread, in ReadLine(), and kept until a whole line is there. Wait()
 * reaps the child once and then joins the thread; the destructor takes the same path after a
 * SIGKILL.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace RovikdTest {

namespace {

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Never below 0, because poll() takes a negative time as "wait for ever".
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& netns,
                           const std::vector<std::string>& environment) {
  // A child that ended makes Send() fail with EPIPE rather than end the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of other children, where an open copy would hold back the
  // end of file. The copies that dup2() makes below do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  int netnsFd = -1;
  if (!netns.empty()) {
    netnsFd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (netnsFd < 0) throw std::runtime_error("no network namespace " + netns);
  }
  // The lists are built before fork(): in a process with threads the child should not allocate, as
  // another thread may have held the heap's lock.
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) variables.push_back(*variable);
  for (const auto& added : environment) {
    // The '=' stays in the name, so "PATH=" does not match "PATHS=x"; each added entry must hold
    // one. Inherited entries of that name are blanked here and left out below.
    const std::string name = added.substr(0, added.find('=') + 1);
    for (auto& variable : variables) {
      if (variable.rfind(name, 0) == 0) variable.clear();
    }
    variables.push_back(added);
  }
  std::vector<char*> envp, argv;
  for (auto& variable : variables) {
    if (!variable.empty()) envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> words = command;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Had the parent died before prctl(), the signal would never come; a changed parent gives that
    // away.
    if (getppid() != parent) _exit(127);
    // 126 tells a failed namespace from 127, a program that could not be run. _exit() leaves the
    // parent's buffers and exit handlers alone.
    if (netnsFd >= 0 && setns(netnsFd, CLONE_NEWNET) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The test's own mask and handlers are not the child's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across execve(), and SIGPIPE was set so above.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(number, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (netnsFd >= 0) close(netnsFd);
  // With the child's ends still open here, the reads would not see the end of file when the child
  // ends.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  input = in[1];
  output = out[0];
  errorStream = err[0];
  // A pidfd turns readable when the process ends, which gives Wait() a time-out that waitpid()
  // lacks.
  pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  errorReader = std::thread([this] { CollectErrors(); });
}

ChildProcess::~ChildProcess() {
  if (!status) {
    kill(pid, SIGKILL);
    Wait(std::chrono::seconds(30));
  }
  if (errorReader.joinable()) errorReader.join();
  for (const int fd : {input, output, errorStream, pidFd}) {
    if (fd >= 0) close(fd);
  }
}

void ChildProcess::CollectErrors() {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(errorStream, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    std::lock_guard<std::mutex> hold(lock);
    errors.append(buffer, static_cast<std::size_t>(got));
    grew.notify_all();
  }
}

void ChildProcess::Send(const std::string& line) {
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

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines already read are served first, and what follows the newline is kept for the next call.
    // A last line without a newline is not returned.
    if (const std::size_t end = pendingOutput.find('\n'); end != std::string::npos) {
      std::string line = pendingOutput.substr(0, end);
      pendingOutput.erase(0, end + 1);
      return line;
    }
    pollfd ready{output, POLLIN, 0};
    const int polled = poll(&ready, 1, RemainingMs(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = read(output, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pendingOutput.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ChildProcess::WaitForErrors(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock);
  // Searches all that was collected since the start, so text that came before the call counts too.
  return grew.wait_for(hold, timeout, [&] { return errors.find(text) != std::string::npos; });
}

std::string ChildProcess::Errors() {
  std::lock_guard<std::mutex> hold(lock);
  return errors;
}

void ChildProcess::Signal(int number) {
  // Once reaped, the number may belong to another process, so nothing is sent.
  if (!status) kill(pid, number);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (status) return status;
  pollfd ended{pidFd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (poll(&ended, 1, RemainingMs(deadline)) < 0 && errno == EINTR) {
  }
  int raw = 0;
  // WNOHANG, since poll() may have timed out with the child still running. A child killed by
  // SIGKILL yields 128 + 9 = 137.
  if (waitpid(pid, &raw, WNOHANG) != pid) return std::nullopt;
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  // Its last lines may still be in the pipe: Errors() after Wait() has them all.
  if (errorReader.joinable()) errorReader.join();
  return status;
}

// Asking also reaps a child that has ended, and then waits for the rest of its errors.
bool ChildProcess::Running() { return !Wait(std::chrono::milliseconds(0)); }

}  // namespace RovikdTest
