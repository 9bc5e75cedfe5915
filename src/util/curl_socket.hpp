#pragma once

namespace pelmora::util {

// Makes every socket of a curl handle close-on-exec, so that no child of the service (AdGuard
// Home lives on after it) inherits a connection. Takes a CURL* (kept opaque here).
// socketErrno, when given, receives the error number of a socket that the system refused:
// libcurl itself reports that as a failed connection, like a peer that is down.
void makeCurlSocketsCloseOnExec(void* curlHandle, int* socketErrno = nullptr);

}  // namespace pelmora::util
