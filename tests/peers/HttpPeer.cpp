/*
 * Reads one HTTP request from a stream and writes one response. The head is collected up to its
 * blank line and split into request line and headers, and the Content-Length header then decides
 * whether a body is read. A request without that header is complete after its head.
 */
#include "tests/peers/HttpPeer.h"

#include <algorithm>
#include <cctype>

namespace testpeers
{

bool ReadHttpRequest(PeerStream& stream, HttpRequest& request)
{
    std::string head;
    char byte;
    while (head.size() < 65536 && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0))
    {
        // Reading one byte at a time stops exactly after the blank line, so the body is still in
        // the stream for ReadExact.
        if (stream.ReadSome(&byte, 1) != 1)
            return false;
        head += byte;
    }
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    // "GET /a HTTP/1.1" has its spaces at 3 and 6, so the target is the 2 characters from 4.
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return false;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    for (std::size_t start = lineEnd + 2; start < head.size();)
    {
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        start = end + 2;
        const auto colon = line.find(':');
        // The blank line that ends the head also comes through here as an empty line and is
        // skipped.
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto value = line.find_first_not_of(' ', colon + 1); // an empty value ("Cookie:") has none
        // A header sent twice keeps its last value.
        request.headers[name] = value == std::string::npos ? std::string() : line.substr(value);
    }
    auto length = request.headers.find("content-length");
    if (length != request.headers.end())
    {
        const unsigned long size = std::stoul(length->second);
        // The bound is checked before the resize, so a huge announced length allocates nothing.
        if (size > (64ul << 20))
            return false;
        request.body.resize(size);
        return stream.ReadExact(request.body.data(), size);
    }
    return true;
}

bool WriteHttpResponse(PeerStream& stream, int status, const std::string& body, const std::string& extraHeaders)
{
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + extraHeaders +
                             "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return stream.WriteAll(head.data(), head.size()) && stream.WriteAll(body.data(), body.size());
}

} // namespace testpeers
