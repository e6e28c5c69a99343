// What the daemon needs of a front end: it serves the robots it was made with
// from its construction on (or throws FrontEndFailure), and Stop() ends every
// call into the cores, so that they can stop the wheels and shut down.
#pragma once

#include <stdexcept>
#include <string>

namespace Rovikd {

class FrontEndFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // For the log's started line, e.g. "DDS domain 0, topics rt/cmd_vel, ...".
  virtual std::string Describe() const = 0;
  // Returns once no thread of the front end calls into a core any more; safe to repeat.
  virtual void Stop() = 0;
};

}  // namespace Rovikd
