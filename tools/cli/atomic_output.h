// Output files that appear complete or not at all: each is written under a
// hidden temporary name in its final folder, then renamed over the final
// name. A rename within one folder replaces the old file in one step, so a
// reader never sees a half-written file, and an interrupted or failed
// conversion leaves the previous file (or none) in place.
#pragma once

#include <cstdio>
#include <string>

namespace g2m {

class AtomicOutput {
public:
    AtomicOutput() = default;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    AtomicOutput(AtomicOutput&& other) noexcept;
    AtomicOutput& operator=(AtomicOutput&& other) noexcept;
    // Removes the temporary file unless it was published.
    ~AtomicOutput();

    // Creates ".<name>.<random>.tmp" beside `finalPath`, open for binary
    // reading and writing.
    bool open(const std::string& finalPath, std::string& error);
    std::FILE* file() const { return file_; }
    const std::string& finalPath() const { return finalPath_; }
    const std::string& temporaryPath() const { return temporaryPath_; }

    // Flushes the data to the disk and closes the file, still under its
    // temporary name.
    bool close(std::string& error);
    // Renames the closed file over the final name.
    bool publish(std::string& error);
    // Closes and removes the temporary file.
    void discard();

private:
    std::FILE* file_ = nullptr;
    std::string finalPath_;
    std::string temporaryPath_;
    bool pending_ = false;  // a temporary file exists and is not yet published
};

}  // namespace g2m
