/*
 * Carries a sandbox run across the process boundary as text. The request is encoded before the
 * supervisor starts and decoded into the same boards, options and command; the report that comes
 * back is parsed line by line into a SandboxRun. Encoder and decoder share no description of the
 * layout, so a change to the order of the fields, or of the values inside a board's field, must be
 * made in both.
 */
#include "SandboxRequest.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace SensorBoardSim {

// What the supervising process needs, as NUL-terminated fields: whether the
// class directory is present, the report interval, the control socket's path,
// the number of boards, one field per board, then the command's arguments.
std::string EncodeRequest(const std::vector<SimulatedBoard>& boards,
                          const std::vector<std::string>& command, const SandboxOptions& options) {
  std::string request;
  // The NUL ends a field, so empty text, spaces and newlines in an argument or path arrive
  // unchanged.
  const auto field = [&request](const std::string& text) {
    request += text;
    request += '\0';
  };
  field(options.hidClassPresent ? "1" : "0");
  field(std::to_string(options.reportIntervalMs));
  field(options.controlSocket);
  field(std::to_string(boards.size()));
  for (const SimulatedBoard& board : boards) {
    std::string report;
    for (const std::uint8_t byte : board.report) {
      char hex[3];
      // Two digits for every byte, so that the decoder can cut the text into pairs: bytes 1 and 10
      // become "010A".
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(byte));
      report += hex;
    }
    // Ids are written in decimal: board 0 with DEEE and 0302 starts "0 57070 770". An empty report
    // is written as "-", because the decoder's >> needs a sixth word to succeed.
    field(std::to_string(board.index) + " " + std::to_string(board.vendorId) + " " +
          std::to_string(board.productId) + " " + (board.numberedReports ? "1" : "0") + " " +
          std::to_string(static_cast<int>(board.fault)) + " " + (report.empty() ? "-" : report));
  }
  for (const std::string& argument : command) {
    field(argument);
  }
  return request;
}

Request DecodeRequest(const std::string& text) {
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    if (end == std::string::npos) {
      throw std::runtime_error("the request is cut off");
    }
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  constexpr std::size_t kFirstBoard = 4;
  if (fields.size() < kFirstBoard) {
    throw std::runtime_error("the request is cut off");
  }
  Request request;
  request.options.hidClassPresent = fields[0] == "1";
  request.options.reportIntervalMs = static_cast<unsigned>(std::stoul(fields[1]));
  request.options.controlSocket = fields[2];
  const std::size_t count = std::stoul(fields[3]);
  // The extra one demands at least one command argument: two boards need 4 + 2 + 1 = 7 fields.
  if (fields.size() < kFirstBoard + count + 1) {
    throw std::runtime_error("the request is cut off");
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::istringstream in(fields[kFirstBoard + i]);
    SimulatedBoard board;
    unsigned vendor = 0;
    unsigned product = 0;
    int numbered = 0;
    int fault = 0;
    std::string report;
    if (!(in >> board.index >> vendor >> product >> numbered >> fault >> report)) {
      throw std::runtime_error("bad board in the request: " + fields[kFirstBoard + i]);
    }
    board.vendorId = static_cast<std::uint16_t>(vendor);
    board.productId = static_cast<std::uint16_t>(product);
    board.numberedReports = numbered != 0;
    board.fault = static_cast<BoardFault>(fault);
    // Takes two digits a step, so "010A" gives 1 and then 10; "-" leaves the report empty.
    for (std::size_t j = 0; report != "-" && j + 1 < report.size(); j += 2) {
      board.report.push_back(
          static_cast<std::uint8_t>(std::stoul(report.substr(j, 2), nullptr, 16)));
    }
    request.boards.push_back(board);
  }
  request.command.assign(fields.begin() + static_cast<std::ptrdiff_t>(kFirstBoard + count),
                         fields.end());
  return request;
}

void ParseReport(const std::string& report, SandboxRun& run) {
  bool statusSeen = false;
  std::size_t lineStart = 0;
  while (lineStart < report.size()) {
    std::size_t lineEnd = report.find('\n', lineStart);
    // A last line without a newline is still parsed.
    if (lineEnd == std::string::npos) {
      lineEnd = report.size();
    }
    const std::string line = report.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    const std::string rest = line.size() > 2 ? line.substr(2) : std::string();
    switch (line.empty() ? '\0' : line[0]) {
      // Throws at once, so `run` keeps whatever earlier lines put into it.
      case 'E':
        throw std::runtime_error("simulated boards: " + rest);
      case 'X':
        throw std::runtime_error("simulated boards: file accesses were lost");
      case 'S':
        run.exitStatus = std::stoi(rest);
        statusSeen = true;
        break;
      case 'O':
        run.accesses.push_back({FileAccess::Kind::kOpened, rest});
        break;
      case 'R':
        run.accesses.push_back({FileAccess::Kind::kRead, rest});
        break;
      case 'C':
        run.accesses.push_back({FileAccess::Kind::kClosed, rest});
        break;
      default:
        break;
    }
  }
  // RunAmongBoards ignores the supervisor's exit status, so a supervisor that died early is
  // noticed here, by the absence of an S line.
  if (!statusSeen) {
    throw std::runtime_error("simulated boards: the supervising process ended without a report");
  }
}

}  // namespace SensorBoardSim
