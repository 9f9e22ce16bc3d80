// The test receiver's framing on any byte stream (it stands in for an archive in the end-to-end runs, so it must
// never crash or keep a file outside its folder): version 4 (read in the clear here) and version 2.5 under each
// reply script, and with a keep folder, where complete transfers are unpacked.
//   input: the script (1 byte), then the stream as a sender would send it
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/fuzz/FuzzFiles.h"
#include "tests/fuzz/dicom/FuzzCheck.h"
#include "tests/peers/TransferReceiver.h"

namespace
{

testpeers::TransferScript ScriptOf(std::uint8_t choice, const std::filesystem::path& keep)
{
    testpeers::TransferScript script;
    script.v4InTheClear = true;
    const std::uint32_t modes[] = {0, 16, 1, 17, 2, 16, 17, 0};
    script.v25Mode = modes[choice & 7];
    script.v25ResumeRequest = (choice & 8) ? 8 : 0;
    script.v25ModeAfterResume = (choice & 16) ? 17 : 0;
    if (choice & 32)
        script.v25Resends[0] = 1;
    script.keepPayload = (choice & 64) == 0;
    if (choice & 128)
        script.keepFolder = keep;
    return script;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const std::filesystem::path keep = fuzzfiles::Folder() / "keep";
    std::filesystem::create_directories(keep);
    testpeers::TransferReceiver receiver(ScriptOf(data[0], keep), 0);

    int fds[2];
    Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    const int bufferBytes = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    for (std::size_t done = 1; done < size;)
    {
        const ssize_t sent = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
        Check(sent > 0);
        done += static_cast<std::size_t>(sent);
    }
    ::shutdown(fds[1], SHUT_WR);
    {
        testpeers::PeerStream stream(fds[0], testpeers::Clock::now() + std::chrono::seconds(5), -1);
        receiver.Serve(stream, 0);
    }
    ::close(fds[0]);
    ::close(fds[1]);

    for (const testpeers::TransferRecord& record : receiver.records())
    {
        if (record.version == 4 && record.complete && record.problems.empty())
            Check(record.payloadBytes == record.announcedSize && record.sentDigest == record.sha256);
        if (record.version == 25 && record.complete)
            Check(record.payloadBytes % 8 == 0);
        Check(record.payload.size() <= record.payloadBytes);
    }
    // Whatever was kept lies in the keep folder, and nothing else beside it.
    for (const auto& entry : std::filesystem::directory_iterator(fuzzfiles::Folder()))
        Check(entry.path() == keep);
    std::filesystem::remove_all(keep);
    return 0;
}
