// The console's page, built into rovikd from Daemon/web/ so that it is
// installed with it and served with no file system, network or CDN at hand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Rovikd::Web {

struct Asset {
  std::string_view path;  // "/index.html", "/console.js", ...
  std::string_view contentType;
  std::string_view body;
};

// The asset served at `path`, "/" being "/index.html"; nullptr for none.
const Asset* FindAsset(std::string_view path);
// The asset as served for the robot of `robotNamespace`: the page names its
// topics, the other files are as built.
// `sensorsServed` as WebServer::SensorsServed gives it; empty without the board.
std::string AssetBody(const Asset& asset, const std::string& robotNamespace,
                      const std::string& sensorsServed = "");

}  // namespace Rovikd::Web
