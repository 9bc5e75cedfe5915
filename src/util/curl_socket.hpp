#pragma once

namespace pelmora::util {

// Makes every socket of a curl handle close-on-exec, so that no child of the service (AdGuard
// Home lives on after it) inherits a connection. Takes a CURL* (kept opaque here).
void makeCurlSocketsCloseOnExec(void* curlHandle);

}  // namespace pelmora::util
