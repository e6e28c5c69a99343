// A plain file for the port to open: it opens like a device but is no
// terminal. Removed again when the test ends, however it ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

class ScratchFile {
 public:
  explicit ScratchFile(const std::string& prefix) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::string pattern = (folder / (prefix + "-XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    close(fd);
    path = pattern;
  }
  ~ScratchFile() {
    if (!path.empty()) unlink(path.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  bool Made() const { return !path.empty(); }
  const std::string& Path() const { return path; }

 private:
  std::string path;
};
