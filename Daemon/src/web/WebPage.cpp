#include <string>

#include "web/WebAssets.h"

namespace Rovikd::Web {

std::string AssetBody(const Asset& asset, const std::string& robotNamespace,
                      const std::string& sensorsServed) {
  std::string body(asset.body);
  // The page learns the robot's topics from here; a namespace is a checked ROS
  // name, which needs no escaping in HTML.
  if (asset.path == "/index.html" && !robotNamespace.empty()) {
    const std::string plain = "<meta name=\"topic-prefix\" content=\"/\">";
    if (const std::size_t at = body.find(plain); at != std::string::npos) {
      body.replace(at, plain.size(),
                   "<meta name=\"topic-prefix\" content=\"/" + robotNamespace + "/\">");
    }
  }
  // And whether the sensor board is served, so that it asks for those topics only then.
  if (asset.path == "/index.html" && !sensorsServed.empty()) {
    const std::string plain = "<meta name=\"sensors\" content=\"none\">";
    if (const std::size_t at = body.find(plain); at != std::string::npos) {
      body.replace(at, plain.size(), "<meta name=\"sensors\" content=\"" + sensorsServed + "\">");
    }
  }
  return body;
}

}  // namespace Rovikd::Web
