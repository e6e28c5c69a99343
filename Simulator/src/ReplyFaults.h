// What the faults a test sets do to each reply on its way to the line: it is
// withheld or dropped, its check byte one off, sent twice, or garbage goes
// before it. When and in what pieces it goes out is the line's own matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RcmSim {

struct ReplyFaults {
  // The reply as it goes out, or none when it is withheld; each fault that
  // acted adds its trace line to `trace`, if given.
  std::optional<std::vector<std::uint8_t>> Apply(std::vector<std::uint8_t> reply,
                                                 std::vector<std::string>* trace);

  bool silent = false;
  std::size_t dropsLeft = 0;
  bool corrupt = false;
  double corruptShare = 0.0;
  double corruptCredit = 0.0;  // CorruptSomeReplies()' running share; a reply is due at 1
  std::size_t duplicatesLeft = 0;
  std::size_t garbageBytes = 0;
  std::size_t garblesLeft = 0;

 private:
  bool TakeCorruptTurn();
};

}  // namespace RcmSim
