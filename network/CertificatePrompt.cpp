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
    // A certificate the operator accepted before that fails now has been replaced: a different certificate asks
    // again, the same one never does (it passes the check).
    const bool accepted = ConfirmServerCertificate && ConfirmServerCertificate(transfer.LeafFingerprint());
    if (!accepted)
    {
        LogMessage("ERROR: Security Issue.  Server's SSL Certificate may not be valid, user chose to cancel.");
        return false;
    }
    LogMessage("WARN: Security Issue.  Server's SSL Certificate may not be valid, user chose to continue anyway.");
    LogMessage("WARN: Accepted the certificate of %s with SHA-256 fingerprint %s", transfer.Host().c_str(),
               transfer.LeafFingerprint().c_str());
    PinFingerprint(transfer.Host(), transfer.LeafFingerprint());
    return true;
}

} // namespace brelam::kova
