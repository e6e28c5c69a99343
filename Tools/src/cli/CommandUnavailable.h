#pragma once

#include <stdexcept>

namespace Rovikctl {

// What this platform cannot do, such as starting the simulated controller on
// Windows; the message is one line saying why and what to do instead.
class CommandUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace Rovikctl
