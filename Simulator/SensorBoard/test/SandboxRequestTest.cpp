// The sandbox's request and report texts, without a namespace or a process.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "SandboxRequest.h"

using namespace SensorBoardSim;

namespace {

TEST(SandboxRequest, ABoardListAndCommandSurviveTheTrip) {
  SimulatedBoard board;
  board.index = 3;
  board.vendorId = 0xDEEE;
  board.productId = 0x0302;
  // This flag and hidClassPresent are cleared because both start out true: a value lost on the
  // trip would come back true and be noticed.
  board.numberedReports = false;
  board.report = {0x0A, 0x80, 0xFF, 0x00};
  board.fault = BoardFault::kCannotOpen;
  SimulatedBoard bare;  // no report at all
  SandboxOptions options;
  options.hidClassPresent = false;
  options.reportIntervalMs = 7;
  options.controlSocket = "a socket path";
  // The last argument is empty. Fields end with a NUL, so an empty one is still a field and must
  // come back as a fourth argument.
  const std::vector<std::string> command = {"octave-cli", "--eval", "x = 1; disp(x)", ""};

  const Request back = DecodeRequest(EncodeRequest({board, bare}, command, options));
  ASSERT_EQ(back.boards.size(), 2u);
  EXPECT_EQ(back.boards[0].index, 3u);
  EXPECT_EQ(back.boards[0].vendorId, 0xDEEE);
  EXPECT_EQ(back.boards[0].productId, 0x0302);
  EXPECT_FALSE(back.boards[0].numberedReports);
  EXPECT_EQ(back.boards[0].report, board.report);
  EXPECT_EQ(back.boards[0].fault, BoardFault::kCannotOpen);
  EXPECT_TRUE(back.boards[1].report.empty());
  EXPECT_EQ(back.command, command);
  EXPECT_FALSE(back.options.hidClassPresent);
  EXPECT_EQ(back.options.reportIntervalMs, 7u);
  EXPECT_EQ(back.options.controlSocket, options.controlSocket);
}

TEST(SandboxRequest, ACutOrBadRequestIsRefused) {
  // The last character is the NUL that ends the last field, so dropping one character leaves a
  // field without its end.
  const std::string whole = EncodeRequest({SimulatedBoard{}}, {"true"}, SandboxOptions{});
  // Each text followed by a NUL, as the request lays out its fields.
  const auto fields = [](const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
      joined += text;
      joined.push_back('\0');
    }
    return joined;
  };
  // Cut off; no board count; a board that does not parse.
  for (const std::string& bad : {whole.substr(0, whole.size() - 1), fields({"1", "20", ""}),
                                 fields({"1", "20", "", "1", "x y", "true"})}) {
    // The third text does give a count of 1, but `x y` stands where that board belongs.
    EXPECT_THROW(DecodeRequest(bad), std::runtime_error) << bad;
  }
}

TEST(SandboxReport, GivesTheStatusAndTheAccessesInOrder) {
  SandboxRun run;
  // The status line comes last here although the supervisor writes it first, so the parser must
  // not rely on its place.
  ParseReport("O /dev/hidraw0\nR /dev/hidraw0\nC /dev/hidraw0\nS 3\n", run);
  EXPECT_EQ(run.exitStatus, 3);
  ASSERT_EQ(run.accesses.size(), 3u);
  EXPECT_EQ(run.accesses[0].kind, FileAccess::Kind::kOpened);
  EXPECT_EQ(run.accesses[1].kind, FileAccess::Kind::kRead);
  EXPECT_EQ(run.accesses[2].kind, FileAccess::Kind::kClosed);
  EXPECT_EQ(run.accesses[2].path, "/dev/hidraw0");
  // A setup failure, a line of unknown kind even with a good status after it, and a report with no
  // status: none may pass for a finished run.
  for (const char* failed : {"E no user namespace\n", "X\nS 0\n", "O /dev/hidraw0\n"}) {
    SandboxRun other;
    EXPECT_THROW(ParseReport(failed, other), std::runtime_error) << failed;
  }
}

}  // namespace
