// The console's page, built into rovikd from Daemon/web/ so that it is
// installed with it and served with no file system, network or CDN at hand.
#pragma once

#include <cstddef>
#include <string_view>

namespace Rovikd::Web {

struct Asset {
  std::string_view path;  // "/index.html", "/console.js", ...
  std::string_view contentType;
  std::string_view body;
};

// The asset served at `path`, "/" being "/index.html"; nullptr for none.
const Asset* FindAsset(std::string_view path);

}  // namespace Rovikd::Web
