// rcm-sim's --link: a symbolic link to the simulator's line at a fixed path.
//
// A running rcm-sim is known by the lock it holds on PATH.lock beside the link
// for as long as it serves the path, gaps between two lines included. The
// kernel drops the lock when the process ends however it ends, so a killed
// simulator leaves nothing that blocks the next one; what the old link leads
// to says nothing either way, since the next simulator may well be given the
// same pseudo-terminal number.
#pragma once

#include <string>

namespace RcmSim {

class PortLink {
 public:
  // Publishes `target` at `path`. A link left by a simulator no longer running
  // is replaced, whatever pseudo-terminal it names; a path that a running
  // rcm-sim serves, or that holds anything but a link into /dev/pts or a
  // dangling one, is refused with std::runtime_error saying why and what to do.
  PortLink(std::string path, const std::string& target);
  // Removes the link, if it is still this one's, and the lock.
  ~PortLink();
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  const std::string& Path() const { return path; }
  // Removes the link for a while; the lock stays.
  void Withdraw();
  // Publishes the link again, to `target`. Throws std::runtime_error as the
  // constructor does when something else took the path meanwhile.
  void Publish(const std::string& target);

 private:
  void Lock();
  void Unlock();

  std::string path;
  std::string lockPath;
  int lock = -1;
  std::string published;  // the target of the link in place, empty while there is none
};

}  // namespace RcmSim
