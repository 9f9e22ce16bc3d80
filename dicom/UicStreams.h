#pragma once
// Byte streams the codecs read from and write to. Every operation returns a status: 0 success, 1 failure.
//
//   UIC::CMemBuffInput input(bytes.data(), bytes.size());
//   std::size_t count = 0;
//   if (input.Read(buffer, 64, count) != 0) ...      // fewer than 64 bytes were there

#include <cstddef>
#include <cstdint>

namespace UIC
{

using StatusCode = int;
constexpr StatusCode ExcStatusOk = 0;
constexpr StatusCode ExcStatusFail = 1;

class BaseStreamInput
{
public:
    enum SeekOrigin
    {
        Current = 0,
        Beginning = 1,
        End = 2
    };

    virtual ~BaseStreamInput() = default;
    virtual StatusCode Size(std::int64_t& size) = 0;
    virtual StatusCode Position(std::int64_t& position) = 0;
    virtual StatusCode Read(void* buffer, std::size_t size, std::size_t& count) = 0;
    virtual StatusCode Skip(std::int64_t offset) = 0;
    virtual StatusCode Seek(std::int64_t offset, int origin) = 0;
};

class BaseStreamOutput
{
public:
    virtual ~BaseStreamOutput() = default;
    virtual StatusCode Write(const void* buffer, std::size_t size, std::size_t& count) = 0;
    virtual StatusCode Position(std::int64_t& position) = 0;
};

// Reads a caller's buffer, which must outlive the stream.
class CMemBuffInput : public BaseStreamInput
{
public:
    CMemBuffInput(const void* data, std::size_t size) : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}
    StatusCode Size(std::int64_t& size) override;
    StatusCode Position(std::int64_t& position) override;
    StatusCode Read(void* buffer, std::size_t size, std::size_t& count) override;
    StatusCode Skip(std::int64_t offset) override { return Seek(offset, Current); }
    StatusCode Seek(std::int64_t offset, int origin) override;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// Writes into a caller's buffer of fixed size; a write that does not fit fails and writes nothing.
class CMemBuffOutput : public BaseStreamOutput
{
public:
    CMemBuffOutput(void* data, std::size_t size) : m_data(static_cast<std::uint8_t*>(data)), m_size(size) {}
    StatusCode Write(const void* buffer, std::size_t size, std::size_t& count) override;
    StatusCode Position(std::int64_t& position) override;
    std::size_t Written() const { return m_position; }

private:
    std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

} // namespace UIC
