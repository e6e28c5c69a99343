// A device node that delivers reports one at a time, as hidraw does: the
// slave side of a pseudo-terminal of a private devpts instance, bound over
// /dev/hidrawN. A read blocks until a whole report is there; closing the
// stream hangs the terminal up, so readers still holding the node see its
// end and a hang-up on poll, as they see an error and a hang-up on a real
// unplugged board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AccessWatch.h"
#include "SystemFiles.h"

namespace SensorBoardSim {

class ReportStream {
 public:
  // Binds the stream over `nodePath`, which must not exist yet; the opens
  // and closes of its readers reach `watch` under that path.
  ReportStream(const std::string& nodePath, std::vector<std::uint8_t> report, AccessWatch& watch);
  // Hangs up and takes the node away.
  ~ReportStream();
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;

  // Replaces a report nobody read with a fresh one, so at most one waits.
  void Send();

 private:
  std::string node;
  std::vector<std::uint8_t> report;
  FileDescriptor master;
  FileDescriptor slave;  // ours, to drop the report nobody read
};

}  // namespace SensorBoardSim
