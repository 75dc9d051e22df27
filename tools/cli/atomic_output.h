// Output files that appear complete or not at all.
//
// A regular file (or a name that does not exist yet) is written into an
// unnamed file in its final folder (Linux O_TMPFILE) that is given a name
// only once complete: linked under a temporary name, then renamed over the
// final name. A rename within one folder replaces the old file in one step,
// so a reader never sees a half-written file, and a failed, interrupted or
// killed conversion leaves the previous file (or none) in place and nothing
// else. Where the file system refuses unnamed files, a hidden named
// temporary is used instead:
//
//   .<name>.gray2mono-<host>-<pid>-<random>.tmp
//
// so that a later run can recognise one left by a killed process and remove
// it (sweepStaleTemporaries).
//
// A symbolic link is followed: its final target is written atomically in
// the target's own folder and the link stays a link. A FIFO, a character or
// block device or a socket is opened and written in place, as the shell's
// ">" does: the page is assembled in a scratch file first and copied there
// once complete. "-", /dev/stdout, /dev/fd/N and /proc/self/fd/N write the
// open descriptor itself.
#pragma once

#include <cstdio>
#include <memory>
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

    // Prepares the output `finalPath` and opens the file the writer fills,
    // for binary reading and writing. `allowUnnamed` false always uses a
    // named temporary (the fallback, chosen by tests).
    bool open(const std::string& finalPath, std::string& error, bool allowUnnamed = true);
    std::FILE* file() const { return file_; }
    const std::string& finalPath() const { return finalPath_; }
    // The named temporary, empty while the file is unnamed or written in
    // place.
    const std::string& temporaryPath() const { return temporaryPath_; }
    // The errno of the first failed write, 0 when none failed.
    int writeError() const { return *writeError_; }

    // Flushes the data to the disk and closes the file, still unpublished.
    bool close(std::string& error);
    // Gives the closed file its final name (or copies it to the special
    // file).
    bool publish(std::string& error);
    // Closes and removes the temporary file.
    void discard();

private:
    void reset();

    std::FILE* file_ = nullptr;
    int fd_ = -1;        // the descriptor under file_, kept for fsync and linking
    int targetFd_ = -1;  // a special file written in place
    bool ownsTarget_ = false;
    bool unnamed_ = false;
    std::string finalPath_;  // as the user named it
    std::string renameTo_;   // where the finished file is renamed: the link's target
    std::string temporaryPath_;
    // Where the stream records a failed write; on the heap so that it stays
    // put when the object moves.
    std::unique_ptr<int> writeError_ = std::make_unique<int>(0);
    bool pending_ = false;  // something exists that is not yet published
};

// True when `path` names standard output ("-", /dev/stdout, /dev/fd/1).
bool writesStandardOutput(const std::string& path);

// The descriptor N that `path` names by itself ("-" and /dev/stdout 1,
// /dev/stderr 2, /dev/fd/N, /proc/self/fd/N), or -1: from the name alone,
// open or not.
int namedDescriptor(const std::string& path);

// A FIFO that a failed conversion never wrote: a reader waiting on it is
// given the end of its data instead of waiting on. Anything else is left
// alone.
void releaseFifoReader(const std::string& path);

// Removes from `folder` every named temporary of this tool whose process
// (on this host) no longer runs. Nothing else is touched: other names,
// links, folders, live processes' files. Returns the number removed.
int sweepStaleTemporaries(const std::string& folder);

// Removes every named temporary of this process and stops further ones
// from being made or published; for the signal path, right before the
// process ends. Never returns the lock it takes.
void abandonTemporaries();

}  // namespace g2m
