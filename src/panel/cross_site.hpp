#pragma once

#include "panel/http_types.hpp"

namespace pelmora::panel {

// True when the request names, in its Origin header (or, without one, its Referer), a site
// other than the one it was sent to (its Host): another host or another port, under either
// scheme, http or https. A request that names none is not refused: only browsers send these
// headers, and a browser always does on a cross-site post.
bool isCrossSite(const Request& request);

}  // namespace pelmora::panel
