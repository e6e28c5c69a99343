// A device node that delivers reports one at a time, as hidraw does: the
// slave side of a pseudo-terminal of a private devpts instance, bound over
// /dev/hidrawN. A read blocks until a whole report is there; reports queue
// only while a reader has the node open, as hidraw keeps them for open
// readers alone; closing the stream hangs the terminal up, so readers still
// holding the node see its end and a hang-up on poll, as they see an error
// and a hang-up on a real unplugged board. Nobody else holds the node, so a
// program that asks who has it open finds only its readers.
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

  // One report to the readers, if any; with none, drops what they left
  // unread, adding the watch's lines so far to `accesses` without those
  // of the dropping itself.
  void Send(AccessWatch& watch, std::string& accesses);

 private:
  // Raw bytes, and a read waits for a whole report.
  void SetMode();

  std::string node;
  std::vector<std::uint8_t> report;
  FileDescriptor master;
  bool unread = false;  // reports were sent since the last drop
};

}  // namespace SensorBoardSim
