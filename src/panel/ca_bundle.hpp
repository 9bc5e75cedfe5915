#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelmora::panel {

// The router's certificate bundles, in the order they are looked for: Entware's, then the
// system's. A static executable can't rely on the paths its build machine knew.
inline const std::vector<std::filesystem::path> kCaBundles = {
    "/opt/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/certs/ca-certificates.crt",
};

// The first bundle that exists; without any, the first one all the same, so that fetches
// fail their certificate check (and report it) rather than run unverified.
std::string chooseCaBundle(const std::vector<std::filesystem::path>& candidates);

}  // namespace pelmora::panel
