// One connection of the control channel on the server side: the simulator it
// created and the requests it answers. Free of sockets, so it can be tested alone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "RcmSim/SimulatedRcm.h"

namespace RcmSim {

class ControlSession {
 public:
  // Makes the new simulator's line reachable for the client, as COM port
  // `wanted` or any free one, and returns the name the client opens. Throws
  // std::runtime_error when it cannot.
  using Attach =
      std::function<std::string(const std::string& linePath, std::optional<unsigned> wanted)>;

  explicit ControlSession(Attach attachLine);

  // One request line (without its line end) in, the whole reply out.
  std::string Handle(const std::string& request);

 private:
  std::string Create(const std::vector<std::string>& words);

  Attach attach;
  std::unique_ptr<SimulatedRcm> rcm;
};

}  // namespace RcmSim
