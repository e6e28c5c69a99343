// The faults rcm-sim takes at run time: each command starts one on the
// simulator at once, and a clock of its own ends it when its time is up.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "FaultCommand.h"
#include "PortLink.h"
#include "RcmSim/SimulatedRcm.h"

namespace RcmSim {

class FaultControl {
 public:
  using Sink = std::function<void(const std::string& line)>;

  // `link` may be null: then hangup and vanish are refused. `returnAfter` is
  // how long a hangup keeps the line away. `newPort` hears each new line's
  // path once it is published, `note` what starts and ends, both from either
  // the caller's thread or the clock's.
  FaultControl(SimulatedRcm& rcm, PortLink* link, FaultDuration returnAfter, Sink newPort,
               Sink note);
  // Stops the clock; faults still running stay as they are.
  ~FaultControl();
  FaultControl(const FaultControl&) = delete;
  FaultControl& operator=(const FaultControl&) = delete;

  // Carries out one command line and returns its answer, "ok ..." or "error ...".
  std::string Execute(std::string_view line);

 private:
  // What runs at once: a new fault of a kind replaces the one running.
  enum Slot { kSilence, kLateness, kGarbling, kAway, kSlots };

  std::string Start(const FaultCommand& command, bool replacing);
  void RunClock();
  // Ends the fault in `slot`; with the lock held.
  void End(Slot slot);
  // Puts the controller on a new line and publishes it; with the lock held.
  void BringBack();

  SimulatedRcm& rcm;
  PortLink* const link;
  const FaultDuration returnAfter;
  const Sink newPort;
  const Sink note;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::array<std::optional<std::chrono::steady_clock::time_point>, kSlots> endsAt;
  std::thread clock;
};

}  // namespace RcmSim
