// Registers <count> images through StoreImage, as one import run does: <patients> patients, each with one
// study of four series, 256 x 256 16-bit CT images. Mode "db": database only; mode "store": every image also
// goes to a loopback image server that answers "stored". Prints "images <count> <seconds>" as its last line.
//   bench_storeimage <server@database> <user> <password file> <count> <db|store> <log folder>
// bench/registration/run sets it up and compares it with psql running the same procedure calls.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/KovaLog.h"
#include "common/archive/KovaClient.h"
#include "database/KovaDbTables.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"

using namespace brelam::kova;

namespace
{

// Four series of 25 images make 100 per patient. FillImage divides the running index by these, so
// index 130 falls to patient 1 (130 / 100) and to series 5 (130 / 25), counted over the whole run.
constexpr int ImagesPerSeries = 25;
constexpr int SeriesPerStudy = 4;
constexpr int ImagesPerPatient = ImagesPerSeries * SeriesPerStudy;

// A read on a socket may return fewer bytes than asked for, so the loop goes on until length bytes
// are in. It gives false on an error or when the peer closes early, and true at once for a length
// of 0.
bool ReadAll(int fd, void* buffer, std::size_t length)
{
    auto* at = static_cast<unsigned char*>(buffer);
    while (length)
    {
        const ssize_t n = read(fd, at, length);
        if (n <= 0)
            return false;
        at += n;
        length -= std::size_t(n);
    }
    return true;
}

// The image server's side of a store, as little as it takes: read the request, answer 1, wait for the close.
class LoopbackImageServer
{
public:
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back. The thread starts last, when the socket is already listening and m_port is
    // set.
    LoopbackImageServer()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listen, 16) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            std::perror("image server");
            std::exit(1);
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackImageServer()
    {
        // The flag has to be set before the shutdown that wakes the blocked accept, or Serve would
        // go round its loop again. The join must follow, because destroying a joinable std::thread
        // ends the program.
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        m_thread.join();
    }
    int Port() const { return m_port; }

private:
    void Serve()
    {
        // Kept outside the loop so that its storage is reused; connections are served one after
        // the other, so nothing else touches it.
        std::vector<unsigned char> payload;
        while (!m_stop)
        {
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            unsigned char head[10];
            if (ReadAll(fd, head, sizeof head))
            {
                std::uint32_t length = 0;
                // The payload length is in the last four bytes of the head: 00 00 02 00 there
                // means 0x00020000, or 131072 bytes.
                std::memcpy(&length, head + 6, 4); // little-endian host
                payload.resize(length);
                const std::uint32_t stored = 1;
                if (ReadAll(fd, payload.data(), length) && write(fd, &stored, 4) == 4)
                {
                    unsigned char rest;
                    while (read(fd, &rest, 1) > 0)
                    {
                    }
                }
            }
            close(fd);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Makes the image with the given running index. The identifiers follow from the index alone, so a
// patient, study or series comes back with the same UID for each of its images, and only the SOP
// instance UID is new every time.
void FillImage(DcElemList& list, DcDirMetaInfo& meta, int index, const std::vector<std::uint8_t>& pixels)
{
    const int patient = index / ImagesPerPatient;
    const int series = index / ImagesPerSeries;
    const std::string root = "1.2.826.0.1.3680043.10.2017.";
    const std::string sop = root + "3." + std::to_string(index);
    // The caller passes the same list for every image; without this the elements of the previous
    // one would still be in it.
    list.clear();
    list.add(new DcElem(0x00080016, "1.2.840.10008.5.1.4.1.1.2"));
    list.add(new DcElem(0x00080018, sop));
    list.add(new DcElem(0x00080020, "20240416"));
    list.add(new DcElem(0x00080030, "102035"));
    list.add(new DcElem(0x00080060, "CT"));
    list.add(new DcElem(0x00100010, "BENCH^PATIENT" + std::to_string(patient)));
    list.add(new DcElem(0x00100020, "BENCH" + std::to_string(patient)));
    list.add(new DcElem(0x00100030, "19700101"));
    list.add(new DcElem(0x0020000D, root + "1." + std::to_string(patient)));
    list.add(new DcElem(0x0020000E, root + "2." + std::to_string(series)));
    // Numbers within the parent start at 1: index 130 is in series 5, which gives series number 5
    // % 4 + 1 = 2, and its instance number is 130 % 25 + 1 = 6.
    list.add(new DcElem(0x00200011, std::int32_t(series % SeriesPerStudy + 1)));
    list.add(new DcElem(0x00200013, std::int32_t(index % ImagesPerSeries + 1)));
    list.add(new DcElem(0x00280002, std::uint32_t(1)));
    list.add(new DcElem(0x00280004, "MONOCHROME2"));
    list.add(new DcElem(0x00280010, std::uint32_t(256)));
    list.add(new DcElem(0x00280011, std::uint32_t(256)));
    list.add(new DcElem(0x00280100, std::uint32_t(16)));
    list.add(new DcElem(0x00280101, std::uint32_t(12)));
    list.add(new DcElem(0x00280102, std::uint32_t(11)));
    list.add(new DcElem(0x00280103, std::uint32_t(0)));
    list.add(new DcElem(0x7FE00010, pixels.data(), pixels.size(), UID_TS_EXPLICIT_LE, DC_VR_OW));
    // Pairs with the dirFreeMetaInfo that the caller makes after each stored image.
    dirInitMetaInfo(&meta);
    dirMetaSetSopClass(&meta, "1.2.840.10008.5.1.4.1.1.2");
    std::strncpy(meta.sopInstanceUid, sop.c_str(), sizeof meta.sopInstanceUid - 1);
    // This is explicit VR little endian, the same syntax the pixel element above is declared with;
    // the two have to change together.
    dirMetaSetTransferSyntax(&meta, "1.2.840.10008.1.2.1");
}

} // namespace

// Returns 2 for a wrong argument count and 1 when the database does not open or an image fails.
// The result line is printed only after every image has been registered.
int main(int argc, char** argv)
{
    if (argc != 7)
    {
        std::fprintf(stderr, "usage: %s <server@database> <user> <password file> <count> <db|store> <log folder>\n",
                     argv[0]);
        return 2;
    }
    std::string password;
    std::ifstream passwordFile(argv[3]);
    // Only the first line of the file is the password; getline drops the line feed.
    std::getline(passwordFile, password);
    const int count = std::atoi(argv[4]);
    // Any word other than "store" selects the database-only run.
    const bool store = std::strcmp(argv[5], "store") == 0;
    InitLog((std::string(argv[6]) + "/bench_storeimage").c_str());

    CKovaDbConnection connection;
    if (!connection.Open(argv[2], password, argv[1]))
    {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    // Lives to the end of main, so it outlasts the run thread that may send to it.
    LoopbackImageServer server;
    {
        // The port is a new one on each start, so it has to be written to the database before the
        // first image. The statement has no WHERE: every row of Image_Servers then points at the
        // loopback server, in both modes.
        SACommand point(&connection, "UPDATE Image_Servers SET address = '127.0.0.1', port = ?", SA_CmdSQLStmt);
        point.Param(1).setAsString(std::to_string(server.Port()));
        point.Execute();
        connection.Commit();
    }

    DicomConfig config;
    config.my_ae_title = "BENCH";
    // 256 x 256 pixels of two bytes are 131072 bytes. The pattern is the low byte of i * 7, so
    // byte 37 holds 259 - 256 = 3; all images share it.
    std::vector<std::uint8_t> pixels(256 * 256 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i * 7);
    DcElemList list;
    DcDirMetaInfo meta;
    // Written by the run thread and read only after join, which is what makes the plain double
    // visible here without a lock.
    double seconds = 0;
    // The run runs on a thread of its own, as the import thread does, so its caches are those of one run.
    std::thread run(
        [&]
        {
            // The time covers building each image as well as StoreImage, but not the log, the
            // connection or the server set-up.
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i)
            {
                FillImage(list, meta, i, pixels);
                StoreImageOptions options;
                options.databaseOnly = !store;
                if (!StoreImage(&connection, &list, &meta, config, config.my_ae_title, options))
                {
                    std::fprintf(stderr, "image %d failed: %s\n", i, GetLastDbError().c_str());
                    // Ends the whole process from this thread, so a failed run never prints an
                    // "images" line.
                    std::exit(1);
                }
                dirFreeMetaInfo(&meta);
            }
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
    run.join();
    std::printf("images %d %.3f\n", count, seconds);
    return 0;
}
