// Uploads of DICOM objects to the web-API test server over loopback HTTPS, one process, one object at a time as
// one upload lane of an import run does; the run script sets curl beside it on the same request bodies.
//
//   bench_webapi --write-pki <folder>                 ca.pem, leaf.pem and leaf.key for the server
//   bench_webapi --corpus <store> <bodies> <count>    count objects in the store, and one C-STORE body each
//   bench_webapi --upload <store> <count> <ca.pem> <port>   prints "<seconds> <objects/s>"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/KovaLog.h"
#include "common/Md5.h"
#include "network/CStoreUpload.h"
#include "network/WebApiSettings.h"
#include "platform/dicomkit/DcDirMetaInfo.h"
#include "platform/dicomkit/DcElemList.h"
#include "platform/dicomkit/DcFile.h"
#include "tests/peers/TestPki.h"

using namespace brelam::kova;
namespace fs = std::filesystem;

namespace
{

std::string Uid(int index)
{
    return "1.2.826.0.1.3680043.2.1125.9." + std::to_string(index);
}

// A CT-like object of about 40 elements and 32 KiB of pixel data.
void MakeObject(int index, DcDirMetaInfo& meta, DcElemList& list)
{
    dirInitMetaInfo(&meta);
    dirMetaSetSopClass(&meta, "1.2.840.10008.5.1.4.1.1.2");
    dirMetaSetTransferSyntax(&meta, "1.2.840.10008.1.2.1");
    std::strncpy(meta.sopInstanceUid, Uid(index).c_str(), sizeof meta.sopInstanceUid - 1);
    std::strcpy(meta.srcAeTitle, "BENCH");
    list.add(new DcElem(0x00080016, "1.2.840.10008.5.1.4.1.1.2"));
    list.add(new DcElem(0x00080018, Uid(index)));
    list.add(new DcElem(0x00080060, "CT"));
    list.add(new DcElem(0x00080080, "Bench Hospital"));
    list.add(new DcElem(0x00100010, "BENCH^PATIENT"));
    list.add(new DcElem(0x00100020, "P" + std::to_string(index / 100)));
    list.add(new DcElem(0x0020000D, "1.2.826.0.1.3680043.2.1125.8." + std::to_string(index / 100)));
    list.add(new DcElem(0x0020000E, "1.2.826.0.1.3680043.2.1125.7." + std::to_string(index / 20)));
    list.add(new DcElem(0x00200013, std::to_string(index)));
    list.add(new DcElem(0x00200032, "-125.0\\-125.0\\" + std::to_string(index) + ".5"));
    list.add(new DcElem(0x00200037, "1\\0\\0\\0\\1\\0"));
    list.add(new DcElem(0x00280010, std::uint32_t(128)));
    list.add(new DcElem(0x00280011, std::uint32_t(128)));
    list.add(new DcElem(0x00280030, "0.5\\0.5"));
    list.add(new DcElem(0x7FE00010, std::string(128 * 128 * 2, static_cast<char>(index)), DC_VR_OW));
}

ae_title_t BenchTitle(const std::string& store)
{
    ae_title_t title;
    title.ae_title_id = "1";
    title.ae_title = "BENCH";
    title.root_directory = store;
    title.file_store_id = "1";
    title.company_id = "1";
    title.facility_id = "1";
    return title;
}

int WritePki(const std::string& folder)
{
    testpeers::TestPki pki;
    const auto leaf = pki.IssueLeaf({});
    std::ofstream(folder + "/ca.pem") << pki.ca().CertPem();
    std::ofstream(folder + "/leaf.pem") << leaf.CertPem();
    std::ofstream(folder + "/leaf.key") << leaf.KeyPem();
    return 0;
}

int MakeCorpus(const std::string& store, const std::string& bodies, int count)
{
    fs::create_directories(store);
    fs::create_directories(bodies);
    const ae_title_t title = BenchTitle(store);
    for (int i = 0; i < count; ++i)
    {
        DcDirMetaInfo meta;
        DcElemList list;
        MakeObject(i, meta, list);
        const std::string path = store + "/" + Uid(i) + ".dcm";
        if (dirWriteFile(path.c_str(), &meta, &list) != DC_OK)
            return 1;
        // The body our client sends for this object, for curl to send the same.
        cstore_info_t info;
        info.callingAeTitle = title.ae_title;
        info.calledAeTitle = meta.srcAeTitle;
        info.rootDirectory = store;
        SplitStorePath(store, path, info.relativeFolder, info.fileName);
        info.fileStoreId = info.aeTitleId = info.companyId = info.facilityId = "1";
        info.dicomFileSize = std::to_string(fs::file_size(path));
        info.date = "2026-01-01";
        info.time = "00:00:00";
        std::ifstream file(path, std::ios::binary);
        MD5 digest(file);
        info.md5Checksum = digest.hex_digest_string();
        std::ofstream(bodies + "/" + std::to_string(i) + ".json") << BuildCStoreRequest(info, &meta, &list, "");
        dirFreeMetaInfo(&meta);
    }
    return 0;
}

int Upload(const std::string& store, int count, const std::string& caFile, const std::string& port)
{
    TheWebApiSettings().trustedCertificatesPath = caFile;
    url_t endpoint;
    endpoint.scheme = "https";
    endpoint.host = "127.0.0.1";
    endpoint.port = port;
    SetWebEndpoint(endpoint);
    const ae_title_t title = BenchTitle(store);
    // The objects are read before the clock starts, as the import thread has them in memory.
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    for (int i = 0; i < count; ++i)
    {
        DcDirMetaInfo meta;
        DcElemList list;
        MakeObject(i, meta, list);
        if (UploadViaWebApi(store + "/" + Uid(i) + ".dcm", &list, &meta, title, false, false))
            ++sent;
        dirFreeMetaInfo(&meta);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (sent != count)
    {
        std::fprintf(stderr, "only %d of %d uploads were taken\n", sent, count);
        return 1;
    }
    std::printf("%.4f %.1f\n", seconds, count / seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-pki") == 0)
        return WritePki(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "--corpus") == 0)
        return MakeCorpus(argv[2], argv[3], std::stoi(argv[4]));
    if (argc == 6 && std::strcmp(argv[1], "--upload") == 0)
        return Upload(argv[2], std::stoi(argv[3]), argv[4], argv[5]);
    std::fprintf(stderr, "usage: bench_webapi --write-pki <folder> | --corpus <store> <bodies> <count> | "
                         "--upload <store> <count> <ca.pem> <port>\n");
    return 2;
}
