/*
 * Opens image data as a ByteSource, whether it lies in a file, a pipe or memory. openFileSource
 * gives a seekable file to a FileSource, which reads the open stream on demand; an input that
 * cannot seek goes through readWholeStream and ends up in an OwnedMemorySource. That read is
 * capped in size and refuses an unknown format after its first chunk. Each source keeps its own
 * position, starting at 0, which read() advances and seek() replaces.
 */
#include "scan/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "scan/gray_samples.h"
#include "scan/image_io.h"

namespace tmwio {

namespace {

int seekFile(std::FILE* file, std::uint64_t offset) { return fseeko(file, static_cast<off_t>(offset), SEEK_SET); }

// Owns `file_` and closes it in the destructor. `position_` mirrors the stream's offset, so
// nothing else may read or seek the stream meanwhile.
class FileSource final : public ByteSource {
public:
    FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
    ~FileSource() override { std::fclose(file_); }

    std::size_t read(void* buffer, std::size_t size) override {
        const std::size_t got = std::fread(buffer, 1, size, file_);
        position_ += got;
        // A short count alone may just mean the end of the file, so ferror decides. Once set, the
        // flag stays set, even after a later seek.
        if (got < size && std::ferror(file_)) failed_ = true;
        return got;
    }
    bool seek(std::uint64_t offset) override {
        if (seekFile(file_, offset) != 0) return false;
        position_ = offset;
        return true;
    }
    std::uint64_t tell() const override { return position_; }
    std::uint64_t size() const override { return size_; }
    bool failed() const override { return failed_; }

private:
    std::FILE* file_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// Borrows the buffer, which the caller must keep alive and in place for as long as the source is
// read.
class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t read(void* buffer, std::size_t size) override {
        // seek() accepts offsets past the end, and without this check the subtraction below would
        // wrap to a huge count. With 10 bytes, position 8 and a request for 5, `left` and the
        // result are 2.
        if (position_ >= size_) return 0;
        const std::size_t left = static_cast<std::size_t>(size_ - position_);
        const std::size_t count = size < left ? size : left;
        if (count > 0) std::memcpy(buffer, data_ + static_cast<std::size_t>(position_), count);
        position_ += count;
        return count;
    }
    bool seek(std::uint64_t offset) override {
        position_ = offset;
        return true;
    }
    std::uint64_t tell() const override { return position_; }
    std::uint64_t size() const override { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t position_ = 0;
};

class OwnedMemorySource final : public ByteSource {
public:
    explicit OwnedMemorySource(std::vector<std::uint8_t> bytes)
        : bytes_(std::move(bytes)), view_(bytes_.data(), bytes_.size()) {}

    std::size_t read(void* buffer, std::size_t size) override { return view_.read(buffer, size); }
    bool seek(std::uint64_t offset) override { return view_.seek(offset); }
    std::uint64_t tell() const override { return view_.tell(); }
    std::uint64_t size() const override { return view_.size(); }

private:
    // Must stay declared before `view_`: members are initialised in this order, and the view takes
    // its pointer from the moved-in bytes. Resizing the vector later could leave that pointer
    // dangling.
    std::vector<std::uint8_t> bytes_;
    MemorySource view_;
};

}  // namespace

bool readWholeStream(std::FILE* file, std::uint64_t limit, std::vector<std::uint8_t>& bytes, ReadError& error,
                     const char* limitName) {
    // Unlike clear(), a fresh vector also gives up old capacity. The failure paths do the same, so
    // a refused input leaves `bytes` empty.
    bytes = std::vector<std::uint8_t>();
    std::uint8_t chunk[1 << 16];
    // Enough leading bytes for detectFormat and for a PDF's header, which
    // may stand anywhere in the first 1024 bytes.
    constexpr std::size_t kHead = 1024;
    bool checked = false;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        // fread fills the chunk unless the input ends or fails. An input of exactly 65536 bytes
        // therefore takes a second pass, which reads 0 bytes and ends the loop.
        const bool ended = got < sizeof chunk;
        if (ended && std::ferror(file)) {
            const std::string reason = std::string("cannot read: ") + std::strerror(errno);
            bytes = std::vector<std::uint8_t>();
            return fail(error, ReadFailure::cannotOpen, reason);
        }
        // Tested before the chunk is stored; an input of exactly `limit` bytes still passes.
        if (got > 0 && bytes.size() + got > limit) {
            bytes = std::vector<std::uint8_t>();
            return fail(error, ReadFailure::tooLarge,
                        "cannot read: more than " +
                            (limitName != nullptr ? "the " + describeBytes(limit) + " " + limitName + " allows"
                                                  : describeBytes(limit)) +
                            " from a pipe; save it to a file first" +
                            (limitName != nullptr ? std::string(", or raise ") + limitName : std::string()));
        }
        // Grown in steps that never pass the limit, so that the buffer
        // holds no more than the limit allows.
        if (bytes.size() + got > bytes.capacity()) {
            // With a limit of 100000, the first full chunk reserves 65536; the next one needs
            // more, and the doubled 131072 is cut to 100000.
            const std::uint64_t doubled = std::max<std::uint64_t>(2 * bytes.capacity(), sizeof chunk);
            bytes.reserve(static_cast<std::size_t>(std::min(doubled, std::max<std::uint64_t>(limit, got))));
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (!checked && (bytes.size() >= kHead || ended)) {
            checked = true;
            if (detectFormat(bytes.data(), bytes.size()) == InputFormat::unknown &&
                !looksLikePdf(bytes.data(), bytes.size())) {
                // Built before the bytes are dropped, as the reason is drawn from them.
                const std::string reason = unknownFormatReason(bytes.data(), bytes.size());
                bytes = std::vector<std::uint8_t>();
                return fail(error, ReadFailure::unsupported, reason);
            }
        }
        if (ended) return true;
    }
}

bool readWholeStream(std::FILE* file, std::uint64_t limit, std::vector<std::uint8_t>& bytes, std::string& error,
                     const char* limitName) {
    ReadError failure;
    const bool ok = readWholeStream(file, limit, bytes, failure, limitName);
    if (!ok) error = std::move(failure.reason);
    return ok;
}

std::unique_ptr<ByteSource> openFileSource(const std::string& path, ReadError& error) {
    std::error_code code;
    const auto status = std::filesystem::status(path, code);
    if (code) {
        fail(error, ReadFailure::cannotOpen, "cannot open: " + code.message());
        return nullptr;
    }
    if (std::filesystem::is_directory(status)) {
        fail(error, ReadFailure::cannotOpen, "cannot open: is a directory");
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fail(error, ReadFailure::cannotOpen, std::string("cannot open: ") + std::strerror(errno));
        return nullptr;
    }
    // The size from the open stream, so that it belongs to the file read.
    std::uint64_t size = 0;
    if (fseeko(file, 0, SEEK_END) == 0) size = static_cast<std::uint64_t>(ftello(file));
    const bool stream = std::filesystem::is_fifo(status) || std::filesystem::is_character_file(status) ||
                        std::filesystem::is_socket(status);
    // For a regular file this seek also undoes the move to the end above, so that the stream
    // matches FileSource's starting position of 0.
    if (stream || seekFile(file, 0) != 0) {
        // A pipe or a FIFO: read whole, as it cannot seek.
        std::clearerr(file);
        std::vector<std::uint8_t> bytes;
        const bool ok = readWholeStream(file, kMaxStreamBytes, bytes, error);
        // readWholeStream leaves the stream open, so it is closed here on success and failure
        // alike.
        std::fclose(file);
        if (!ok) return nullptr;
        return openMemorySource(std::move(bytes));
    }
    return std::make_unique<FileSource>(file, size);
}

std::unique_ptr<ByteSource> openMemorySource(const std::uint8_t* data, std::size_t size) {
    return std::make_unique<MemorySource>(data, size);
}

std::unique_ptr<ByteSource> openMemorySource(std::vector<std::uint8_t> bytes) {
    return std::make_unique<OwnedMemorySource>(std::move(bytes));
}

}  // namespace tmwio
