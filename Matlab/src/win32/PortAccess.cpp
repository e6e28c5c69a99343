/*
 * Gives no permission advice on Windows: the text is empty whatever the argument.
 */
#include "PortAccess.h"

namespace RovikDriveMex {

std::string PermissionAdvice(const std::string&) { return {}; }

}  // namespace RovikDriveMex
