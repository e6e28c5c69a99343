// Runs steps against ProxSense::SensorBoard and prints one line per step,
// for tests that run it among simulated boards:
//   open | read MS | reopen on|off | close | control SOCKET LINE...
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ProxSense/SensorBoard.h"

namespace {

// Turns the command line into calls on a single SensorBoard, which keeps its state from step to
// step. main takes each step with its operands from argv and prints the outcome through this
// function, while Control sends a line to a Unix socket and returns the answer. The reopen and
// close steps print nothing, so a test's expected output has no line for them.
const char* Name(ProxSense::BoardStatus status) {
  switch (status) {
    case ProxSense::BoardStatus::Ok:
      return "Ok";
    case ProxSense::BoardStatus::TimedOut:
      return "TimedOut";
    case ProxSense::BoardStatus::Gone:
      return "Gone";
    case ProxSense::BoardStatus::NotFound:
      return "NotFound";
  }
  return "?";
}

// Returns the reply up to its line end, or an empty string when the connection or the write fails.
std::string Control(const std::string& path, const std::string& line) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy leaves its last byte alone, so the path stays
  // terminated; a longer one is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  std::string reply;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, (line + "\n").data(), line.size() + 1) > 0) {
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') {
      reply += c;
    }
  }
  close(fd);
  return reply;
}

}  // namespace

int main(int argc, char* argv[]) {
  ProxSense::SensorBoard board;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "open") {
      std::printf("open %s\n", Name(board.Open()));
    } else if (step == "read" && i + 1 < argc) {
      std::array<std::uint8_t, 3> readings{};
      const ProxSense::BoardStatus status =
          board.Read(readings, static_cast<std::uint32_t>(std::atoi(argv[++i])));
      std::printf("read %s", Name(status));
      if (status == ProxSense::BoardStatus::Ok) {
        std::printf(" %u %u %u", readings[0], readings[1], readings[2]);
      }
      std::printf("\n");
    } else if (step == "reopen" && i + 1 < argc) {
      board.SetReopen(std::strcmp(argv[++i], "on") == 0);
    } else if (step == "close") {
      board.Close();
    } else if (step == "control" && i + 2 < argc) {
      const std::string path = argv[++i];
      // The operand conditions matter: a step lacking its operands falls through to the error
      // below and exits with 2.
      std::printf("control %s\n", Control(path, argv[++i]).c_str());
    } else {
      std::fprintf(stderr, "probe: bad step '%s'\n", step.c_str());
      return 2;
    }
    // Flushed per step, so the finished steps' lines survive if a later one crashes.
    std::fflush(stdout);
  }
  return 0;
}
