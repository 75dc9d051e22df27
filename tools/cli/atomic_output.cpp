#include "cli/atomic_output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace g2m {

namespace fs = std::filesystem;

namespace {

bool syncToDisk(std::FILE* file) {
#if defined(_WIN32)
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(8, '0');
    for (char& c : suffix) c = digits[generator() % 36];
    return suffix;
}

}  // namespace

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : file_(other.file_), finalPath_(std::move(other.finalPath_)),
      temporaryPath_(std::move(other.temporaryPath_)), pending_(other.pending_) {
    other.file_ = nullptr;
    other.pending_ = false;
}

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = other.file_;
        finalPath_ = std::move(other.finalPath_);
        temporaryPath_ = std::move(other.temporaryPath_);
        pending_ = other.pending_;
        other.file_ = nullptr;
        other.pending_ = false;
    }
    return *this;
}

AtomicOutput::~AtomicOutput() { discard(); }

bool AtomicOutput::open(const std::string& finalPath, std::string& error) {
    discard();
    finalPath_ = finalPath;
    const fs::path target(finalPath);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = folder / ("." + name + "." + randomSuffix() + ".tmp");
        // "x": fail rather than reuse a file that already exists.
        std::FILE* file = std::fopen(candidate.string().c_str(), "w+bx");
        if (file != nullptr) {
            file_ = file;
            temporaryPath_ = candidate.string();
            pending_ = true;
            return true;
        }
        if (errno != EEXIST) {
            error = "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    error = "cannot create a temporary file in " + folder.string();
    return false;
}

bool AtomicOutput::close(std::string& error) {
    if (file_ == nullptr) return true;
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0 && syncToDisk(file_);
    const int reason = errno;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok) error = std::string("cannot write ") + finalPath_ + ": " + std::strerror(reason);
    return ok;
}

bool AtomicOutput::publish(std::string& error) {
    if (!pending_) return false;
    if (!close(error)) return false;
    std::error_code code;
    fs::rename(temporaryPath_, finalPath_, code);
    if (code) {
        error = "cannot rename the finished file to " + finalPath_ + ": " + code.message();
        return false;
    }
    pending_ = false;
    return true;
}

void AtomicOutput::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (pending_) {
        std::error_code ignored;
        fs::remove(temporaryPath_, ignored);
        pending_ = false;
    }
}

}  // namespace g2m
