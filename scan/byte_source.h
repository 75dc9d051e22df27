// Sequential and seekable reading from a file or a memory buffer, shared by
// the readers so that each decodes files and buffers the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scan/image_io.h"

namespace tmwio {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes; fewer only at the end of the data or on a
    // read error (see failed()).
    virtual std::size_t read(void* buffer, std::size_t size) = 0;
    // Offsets beyond the end are allowed; reading there gives nothing.
    virtual bool seek(std::uint64_t offset) = 0;
    virtual std::uint64_t tell() const = 0;
    virtual std::uint64_t size() const = 0;
    // True after a read error of the underlying file (not at its end).
    virtual bool failed() const { return false; }
};

// What a pipe, a FIFO or a terminal may hold: such inputs cannot seek, so
// they are read whole into memory first.
inline constexpr std::uint64_t kMaxStreamBytes = std::uint64_t{1} << 30;

// Returns null with the system's reason in `error` when the file cannot be
// opened. A file that cannot seek (a pipe, /dev/stdin from one) is read
// whole, up to kMaxStreamBytes.
std::unique_ptr<ByteSource> openFileSource(const std::string& path, ReadError& error);
std::unique_ptr<ByteSource> openMemorySource(const std::uint8_t* data, std::size_t size);
// A source that owns its bytes.
std::unique_ptr<ByteSource> openMemorySource(std::vector<std::uint8_t> bytes);

// Reads the image in `file` to its end into `bytes`; false with the reason
// in `error` on a read error, when its first bytes name no image format
// (refused before the rest is read), or when it holds more than `limit`
// bytes. `limitName`, when given, names the option that set the limit
// ("--max-memory"), for the message.
bool readWholeStream(std::FILE* file, std::uint64_t limit, std::vector<std::uint8_t>& bytes, ReadError& error,
                     const char* limitName = nullptr);
bool readWholeStream(std::FILE* file, std::uint64_t limit, std::vector<std::uint8_t>& bytes, std::string& error,
                     const char* limitName = nullptr);

}  // namespace tmwio
