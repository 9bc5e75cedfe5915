/*
 * Holds each file as a path mapped, in sorted order, to a view of its content. The views point
 * into owned_ or into the caller's strings, which must then outlive the tree. Directory queries
 * append a trailing slash and start at lower_bound, since every path under a prefix sorts right
 * after it.
 */
#include "panel/file_tree.hpp"

#include <set>

namespace pelmora::panel {

FileTree::FileTree(std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
  for (const auto& [name, content] : files) files_.emplace(std::string(name), content);
}

FileTree::FileTree(std::map<std::string, std::string> owned) : owned_(std::move(owned)) {
  // The views point into owned_'s map nodes, which stay put while the map is unchanged.
  for (const auto& [name, content] : owned_) files_.emplace(name, content);
}

std::optional<std::string_view> FileTree::file(std::string_view path) const {
  const auto found = files_.find(path);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

bool FileTree::isDirectory(std::string_view path) const {
  std::string prefix(path);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const auto next = files_.lower_bound(prefix);
  return next != files_.end() && next->first.starts_with(prefix);
}

std::vector<std::string> FileTree::entries(std::string_view directory) const {
  std::string prefix(directory);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::set<std::string> names;
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);
       ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    const std::size_t slash = rest.find('/');
    // For "public" holding "public/css/a.css", rest is "css/a.css", giving "css/"; the set keeps
    // one name per sub-directory.
    names.emplace(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
  }
  return {names.begin(), names.end()};
}

}  // namespace pelmora::panel
