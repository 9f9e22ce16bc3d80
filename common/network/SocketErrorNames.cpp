/*
 * Gives short texts for numeric socket errors, from two separate numberings. One lookup searches a
 * fixed table of Windows Sockets codes; the other asks the C library for the name of an errno
 * value of the machine it runs on. Neither fails or keeps state: a code without a name gives
 * "UNKNOWN", so the number itself must be reported beside the text if it matters.
 */
#include <cstring>
#include <utility>

#include "common/network/BlockSock.h"

namespace brelam::kova
{

namespace
{

// Windows Sockets 2 error constants, their "WSA" prefix removed.
constexpr std::pair<int, const char*> WsaNames[] = {
    {10004, "EINTR"},
    {10009, "EBADF"},
    {10013, "EACCES"},
    {10014, "EFAULT"},
    {10022, "EINVAL"},
    {10024, "EMFILE"},
    {10035, "EWOULDBLOCK"},
    {10036, "EINPROGRESS"},
    {10037, "EALREADY"},
    {10038, "ENOTSOCK"},
    {10039, "EDESTADDRREQ"},
    {10040, "EMSGSIZE"},
    {10041, "EPROTOTYPE"},
    {10042, "ENOPROTOOPT"},
    {10043, "EPROTONOSUPPORT"},
    {10044, "ESOCKTNOSUPPORT"},
    {10045, "EOPNOTSUPP"},
    {10046, "EPFNOSUPPORT"},
    {10047, "EAFNOSUPPORT"},
    {10048, "EADDRINUSE"},
    {10049, "EADDRNOTAVAIL"},
    {10050, "ENETDOWN"},
    {10051, "ENETUNREACH"},
    {10052, "ENETRESET"},
    {10053, "ECONNABORTED"},
    {10054, "ECONNRESET"},
    {10055, "ENOBUFS"},
    {10056, "EISCONN"},
    {10057, "ENOTCONN"},
    {10058, "ESHUTDOWN"},
    {10059, "ETOOMANYREFS"},
    {10060, "ETIMEDOUT"},
    {10061, "ECONNREFUSED"},
    {10062, "ELOOP"},
    {10063, "ENAMETOOLONG"},
    {10064, "EHOSTDOWN"},
    {10065, "EHOSTUNREACH"},
    {10066, "ENOTEMPTY"},
    {10067, "EPROCLIM"},
    {10068, "EUSERS"},
    {10069, "EDQUOT"},
    {10070, "ESTALE"},
    {10071, "EREMOTE"},
    {10091, "SYSNOTREADY"},
    {10092, "VERNOTSUPPORTED"},
    {10093, "NOTINITIALISED"},
    {10101, "EDISCON"},
    {10102, "ENOMORE"},
    {10103, "ECANCELLED"},
    {10104, "EINVALIDPROCTABLE"},
    {10105, "EINVALIDPROVIDER"},
    {10106, "EPROVIDERFAILEDINIT"},
    {10107, "SYSCALLFAILURE"},
    {10108, "SERVICE_NOT_FOUND"},
    {10109, "TYPE_NOT_FOUND"},
    {10110, "_E_NO_MORE"},
    {10111, "_E_CANCELLED"},
    {10112, "EREFUSED"},
    {11001, "HOST_NOT_FOUND"},
    {11002, "TRY_AGAIN"},
    {11003, "NO_RECOVERY"},
    {11004, "NO_DATA"},
    {11005, "_QOS_RECEIVERS"},
    {11006, "_QOS_SENDERS"},
    {11007, "_QOS_NO_SENDERS"},
    {11008, "_QOS_NO_RECEIVERS"},
    {11009, "_QOS_REQUEST_CONFIRMED"},
    {11010, "_QOS_ADMISSION_FAILURE"},
    {11011, "_QOS_POLICY_FAILURE"},
    {11012, "_QOS_BAD_STYLE"},
    {11013, "_QOS_BAD_OBJECT"},
    {11014, "_QOS_TRAFFIC_CTRL_ERROR"},
    {11015, "_QOS_GENERIC_ERROR"},
    // Event codes shared with the Windows API.
    {0, "_INVALID_EVENT"},
    {6, "_INVALID_HANDLE"},
    {8, "_NOT_ENOUGH_MEMORY"},
    {64, "_MAXIMUM_WAIT_EVENTS"},
    {87, "_INVALID_PARAMETER"},
    {192, "_WAIT_IO_COMPLETION"},
    {258, "_WAIT_TIMEOUT"},
    {995, "_OPERATION_ABORTED"},
    {996, "_IO_INCOMPLETE"},
    {997, "_IO_PENDING"},
    {-1, "_WAIT_FAILED"},
};

} // namespace

// The result leaves out "WSA" but keeps an underscore that follows it, so putting "WSA" in front
// gives the full constant: 10054 gives "ECONNRESET", 258 gives "_WAIT_TIMEOUT". Zero is in the
// table too, as "_INVALID_EVENT", so a caller must not pass it to mean success.
std::string WsaErrorName(int code)
{
    // The table is not sorted as a whole (0 follows 11015), so it is searched from the top; a
    // binary search would miss entries.
    for (const auto& [value, name] : WsaNames)
        if (value == code)
            return name;
    return "UNKNOWN";
}

// Takes errno values, not Windows codes: on Linux 104 gives "ECONNRESET", the text WsaErrorName
// gives for 10054.
std::string SocketErrorName(int code)
{
    // The GNU call returns null for a number it does not know, and a std::string must not be built
    // from null.
    const char* name = strerrorname_np(code);
    return name ? name : "UNKNOWN";
}

} // namespace brelam::kova
