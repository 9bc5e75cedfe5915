#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::panel {

// A read-only tree of files held in memory, named by their paths ("public/style.css").
// Directories are implied by the file names.
class FileTree {
 public:
  FileTree(std::initializer_list<std::pair<std::string_view, std::string_view>> files);
  explicit FileTree(std::map<std::string, std::string> owned);

  std::optional<std::string_view> file(std::string_view path) const;
  bool isDirectory(std::string_view path) const;
  // The names in a directory in name order, sub-directories with a trailing slash.
  std::vector<std::string> entries(std::string_view directory) const;

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
  std::map<std::string, std::string> owned_;  // contents for trees made at run time (tests)
};

// The web client's files, built into the executable.
FileTree builtInFiles();

}  // namespace pelmora::panel
