// The rosapi services a rosbridge dashboard calls first to learn what there
// is, answered for the topics rovikd's rosbridge serves: rosapi/topics,
// rosapi/topics_and_raw_types (with the full message definitions),
// rosapi/nodes and rosapi/get_time, with or without the leading slash.
#pragma once

#include <chrono>
#include <string>

#include "web/Rosbridge.h"

namespace Rovikd::Web {

// The service_response to a call_service of `service` with request id `id`
// (empty for none): the service's values and "result": true, or for any
// other service the reason as its values and "result": false.
std::string RosapiResponse(const Topics& topics, const std::string& service, const std::string& id,
                           std::chrono::system_clock::time_point now);

}  // namespace Rovikd::Web
