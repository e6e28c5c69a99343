// A link level as diagnostic_msgs/DiagnosticStatus's level, for every status
// the DDS front end writes.
#pragma once

#include <cstdint>

#include "LinkLevel.h"
#include "RosMessages.h"

namespace Rovikd::Dds {

inline std::uint8_t DiagnosticLevel(LinkLevel level) {
  switch (level) {
    case LinkLevel::Ok:
      return diagnostic_msgs_msg_dds__DiagnosticStatus_Constants_OK;
    case LinkLevel::Warn:
      return diagnostic_msgs_msg_dds__DiagnosticStatus_Constants_WARN;
    case LinkLevel::Error:
      break;
  }
  return diagnostic_msgs_msg_dds__DiagnosticStatus_Constants_ERROR;
}

}  // namespace Rovikd::Dds
