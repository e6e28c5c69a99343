# Writes a C++ file defining Rovikd::Web::FindAsset over the files named, so
# that rovikd serves them from its own image. Run with cmake -P:
#   -DOUTPUT=WebAssets.cpp -DSOURCE_DIR=dir -DFILES=index.html,console.js
string(REPLACE "," ";" FILES "${FILES}")
set(table "")
set(arrays "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${SOURCE_DIR}/${name}" bytes HEX)
  string(LENGTH "${bytes}" hexLength)
  math(EXPR length "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "EmbedFiles: no content type known for ${name}")
  endif()
  string(APPEND arrays "const char kFile${index}[] = {${bytes}};\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", {kFile${index}, ${length}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from Daemon/web by cmake/EmbedFiles.cmake; not edited by hand.
#include \"web/WebAssets.h\"

namespace Rovikd::Web {

namespace {

${arrays}
const Asset kAssets[] = {
${table}};

}  // namespace

const Asset* FindAsset(std::string_view path) {
  if (path == \"/\") path = \"/index.html\";
  for (const Asset& asset : kAssets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace Rovikd::Web
")
# Only a change rewrites it, so that an unchanged page rebuilds nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
