// Network namespaces a test makes for itself, and the links between them.
// Their names carry a prefix naming the program that made them and its
// process id; every way out removes them: the destructors, a stop or fatal
// signal, and the next run, which removes those with the same prefix whose
// process is gone, and no others.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// Why this process cannot make network namespaces with `prefix`; empty when it can.
std::string NamespacesUnavailable(const std::string& prefix = "rovikd-");

class NetworkNamespace {
 public:
  // "<prefix>PID-<role>", with its loopback up; a benchmark passes a prefix of
  // its own so that its sweep leaves the tests' namespaces alone, and theirs its.
  explicit NetworkNamespace(const std::string& role, const std::string& prefix = "rovikd-");
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& Name() const { return name; }
  // Runs `ip -n NAME ARGS...`; throws std::runtime_error with ip's message.
  void Ip(const std::vector<std::string>& arguments) const;
  // Multicast on the loopback and a route for it, for DDS held to `lo`.
  void LoopbackMulticast() const;

 private:
  std::string name;
};

// A veth pair: `nameA` with `addressA` (CIDR) in `a`, `nameB` in `b`, both up,
// with the multicast route through them. `addressB` empty leaves `nameB`
// without an address (to be enslaved to a bridge).
void Link(const NetworkNamespace& a, const std::string& nameA, const std::string& addressA,
          const NetworkNamespace& b, const std::string& nameB, const std::string& addressB);

// Runs a command, throwing std::runtime_error with its output when it fails.
void Run(const std::vector<std::string>& command);

}  // namespace TestSupport
