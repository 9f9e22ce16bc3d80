#include "network/CertificatePrompt.h"

#include "common/KovaLog.h"
#include "network/CurlTransfer.h"
#include "network/VuxAPI.h"

namespace brelam::kova
{

std::function<bool(const std::string& fingerprint)> ConfirmServerCertificate;

bool AcceptRefusedCertificate(CURLcode code, const transfer_t& transfer)
{
    if (code != CURLE_PEER_FAILED_VERIFICATION || transfer.LeafFingerprint().empty())
        return false;
    // The operator is asked once a run about each certificate of a server (host and port): a refused one stays
    // refused, an accepted one passes the check from then on, and a different one asks again.
    const bool refusedBefore = IsRefusedFingerprint(transfer.Authority(), transfer.LeafFingerprint());
    const bool accepted =
        !refusedBefore && ConfirmServerCertificate && ConfirmServerCertificate(transfer.LeafFingerprint());
    if (!accepted)
    {
        LogMessage("ERROR: Security Issue.  Server's SSL Certificate may not be valid, user chose to cancel.");
        RefuseFingerprint(transfer.Authority(), transfer.LeafFingerprint());
        return false;
    }
    LogMessage("WARN: Security Issue.  Server's SSL Certificate may not be valid, user chose to continue anyway.");
    LogMessage("WARN: Accepted the certificate of %s with SHA-256 fingerprint %s", transfer.Authority().c_str(),
               transfer.LeafFingerprint().c_str());
    PinFingerprint(transfer.Authority(), transfer.LeafFingerprint());
    return true;
}

} // namespace brelam::kova
