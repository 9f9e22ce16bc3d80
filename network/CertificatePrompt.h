#pragma once
// The operator's decision on a server certificate that failed verification. Private to network/.

#include <curl/curl.h>

namespace brelam::kova
{

class transfer_t;

// After a transfer that ended with CURLE_PEER_FAILED_VERIFICATION: asks the operator (once a run per certificate
// and server) and pins the certificate for that host and port on Yes. True when the request is to be repeated on a
// fresh connection.
bool AcceptRefusedCertificate(CURLcode code, const transfer_t& transfer);

} // namespace brelam::kova
