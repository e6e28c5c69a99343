// A terminal of the same number as one of this machine's, /dev/pts/N, in a
// devpts of its own, held open by a child in a mount namespace (and, without
// root, a user namespace) of its own: what a container's or a sandbox's
// terminal looks like from here. Its master side is held by another child.
#pragma once

#include <memory>
#include <string>

#include "TestSupport/ChildProcess.h"

namespace TestSupport {

class OtherDevptsTerminal {
 public:
  // `path` is the /dev/pts/N whose number to take.
  explicit OtherDevptsTerminal(const std::string& path);
  // Ends the children.
  ~OtherDevptsTerminal();
  OtherDevptsTerminal(const OtherDevptsTerminal&) = delete;
  OtherDevptsTerminal& operator=(const OtherDevptsTerminal&) = delete;

  // False where this machine cannot make the namespaces; Why() then says why.
  bool Holding() const { return holding; }
  std::string Why();

 private:
  std::unique_ptr<ChildProcess> child;
  bool holding = false;
};

}  // namespace TestSupport
