// The signals stay blocked in every thread and one thread of ours takes them
// with sigwait: no handler runs, so no other thread sees EINTR, and the waiting
// command wakes through a condition variable.
#include "cli/Interruption.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "cli/Output.h"

namespace Rovikctl {

namespace {

using namespace std::chrono_literals;

// How long a command may take to notice a signal before it is told it was seen.
constexpr auto kPatience = 500ms;
constexpr char kBusyMessage[] =
    "\nrovikctl: interrupted; waiting for the robot to answer (interrupt again to quit at "
    "once)\n";

// Ends the process as the signal ends it by default.
[[noreturn]] void EndProcess(int signalNumber) {
  signal(signalNumber, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);
  _exit(128 + signalNumber);
}

}  // namespace

struct Interruption::Impl {
  void Watch() {
    for (;;) {
      int received = 0;
      if (sigwait(&caught, &received) != 0) continue;
      std::unique_lock<std::mutex> hold(lock);
      if (closing) return;
      if (signalNumber != 0) {
        hold.unlock();
        EndProcess(received);
      }
      signalNumber = received;
      changed.notify_all();
      // A command stuck in an exchange with a robot that does not answer would
      // otherwise seem to ignore the signal.
      if (!changed.wait_for(hold, kPatience, [this] { return noticed || closing; })) {
        // Nothing better to do when standard error is gone.
        [[maybe_unused]] const ssize_t written =
            write(STDERR_FILENO, kBusyMessage, sizeof kBusyMessage - 1);
      }
    }
  }

  // The write end of a pipe reports POLLERR once its last reader has closed;
  // a file or a terminal never does, and is watched to no end.
  void WatchOutput() {
    for (;;) {
      pollfd watched[2] = {{STDOUT_FILENO, 0, 0}, {wakeRead, POLLIN, 0}};
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      if ((watched[0].revents & POLLERR) != 0) {
        const std::lock_guard<std::mutex> hold(lock);
        outputGone = true;
        changed.notify_all();
        return;
      }
      // A hung-up terminal reports POLLHUP for good; SIGHUP tells of it.
      if (watched[0].revents != 0) return;
    }
  }

  sigset_t caught;
  sigset_t previousMask;
  std::mutex lock;
  std::condition_variable changed;
  int signalNumber = 0;  // the first signal that arrived; 0 until one does
  bool noticed = false;  // the command has seen the signal
  bool closing = false;
  bool outputGone = false;  // standard output's reader went away
  std::thread watcher;
  int wakeRead = -1;  // the output watcher's wake-up pipe
  int wakeWrite = -1;
  std::thread outputWatcher;
};

Interruption::Interruption() : impl(std::make_unique<Impl>()) {
  sigemptyset(&impl->caught);
  sigaddset(&impl->caught, SIGINT);
  sigaddset(&impl->caught, SIGTERM);
  sigaddset(&impl->caught, SIGHUP);
  sigaddset(&impl->caught, SIGQUIT);
  if (const int error = pthread_sigmask(SIG_BLOCK, &impl->caught, &impl->previousMask);
      error != 0) {
    throw std::runtime_error(std::string("cannot block SIGINT, SIGTERM, SIGHUP and SIGQUIT: ") +
                             std::strerror(error));
  }
  impl->watcher = std::thread([this] { impl->Watch(); });
  int wake[2] = {-1, -1};
  if (pipe2(wake, O_CLOEXEC) == 0) {
    impl->wakeRead = wake[0];
    impl->wakeWrite = wake[1];
    impl->outputWatcher = std::thread([this] { impl->WatchOutput(); });
  }
}

Interruption::~Interruption() {
  {
    const std::lock_guard<std::mutex> hold(impl->lock);
    impl->closing = true;
  }
  impl->changed.notify_all();
  // The watcher takes this one itself: the signal is blocked in every thread.
  pthread_kill(impl->watcher.native_handle(), SIGTERM);
  impl->watcher.join();
  if (impl->outputWatcher.joinable()) {
    close(impl->wakeWrite);
    impl->outputWatcher.join();
    close(impl->wakeRead);
  }
  pthread_sigmask(SIG_SETMASK, &impl->previousMask, nullptr);
}

bool Interruption::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(impl->lock);
  if (!impl->changed.wait_until(hold, deadline,
                                [this] { return impl->signalNumber != 0 || impl->outputGone; })) {
    return false;
  }
  impl->noticed = true;
  impl->changed.notify_all();
  return true;
}

bool Interruption::OutputGone() const {
  const std::lock_guard<std::mutex> hold(impl->lock);
  return impl->signalNumber == 0 && impl->outputGone;
}

int Interruption::ExitStatus() const {
  const std::lock_guard<std::mutex> hold(impl->lock);
  if (impl->signalNumber == 0 && impl->outputGone) return kExitOutputGone;
  return 128 + impl->signalNumber;
}

}  // namespace Rovikctl
