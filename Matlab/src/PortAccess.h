// What a user refused a port can do about it, for the open error's message.
#pragma once

#include <string>

namespace RovikDriveMex {

// How to get the access that opening `port` ("COM3" or a device path) was
// refused for lack of, as rovikctl words it; empty where the platform has
// nothing to say (Windows refuses a port that is in use, not for a group).
std::string PermissionAdvice(const std::string& port);

}  // namespace RovikDriveMex
