#pragma once

#include <stdexcept>

namespace Rovikctl {

// A command that could not do its work; the message says why.
class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace Rovikctl
