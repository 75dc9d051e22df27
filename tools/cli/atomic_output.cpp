#include "cli/atomic_output.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cli/reporter.h"

namespace g2m {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = ".gray2mono-";
constexpr const char* kSuffix = ".tmp";
constexpr std::size_t kRandomLength = 8;
// Keeps the temporary's name within NAME_MAX whatever the final name.
constexpr std::size_t kMaxNamePart = 150;

// The named temporaries of this process. Creating, publishing and removing
// one happen under the lock, so the signal path sees each either complete
// or not begun.
std::mutex registryMutex;
std::set<std::string>& registry() {
    static std::set<std::string> names;
    return names;
}
bool registryClosed = false;  // guarded by registryMutex

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(kRandomLength, '0');
    for (char& c : suffix) c = digits[generator() % 36];
    return suffix;
}

// This host's name reduced to letters, digits and '-', so that it can sit
// in a file name and be parsed back.
const std::string& hostTag() {
    static const std::string tag = [] {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
        std::string result;
        for (const char* c = name; *c != 0; ++c) {
            if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-') {
                result += *c;
            }
        }
        return result.empty() ? std::string("host") : result;
    }();
    return tag;
}

std::string temporaryName(const std::string& finalName) {
    const std::string part = finalName.substr(0, kMaxNamePart);
    return "." + part + kMarker + hostTag() + "-" + std::to_string(getpid()) + "-" + randomSuffix() + kSuffix;
}

// Parses a name made by temporaryName(); false for any other name.
bool parseTemporaryName(const std::string& name, std::string& host, long& pid) {
    const std::size_t suffixLength = std::strlen(kSuffix);
    if (name.size() < 2 + std::strlen(kMarker) + kRandomLength + suffixLength || name[0] != '.') return false;
    if (name.compare(name.size() - suffixLength, suffixLength, kSuffix) != 0) return false;
    const std::size_t randomAt = name.size() - suffixLength - kRandomLength;
    for (std::size_t i = randomAt; i < randomAt + kRandomLength; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    if (name[randomAt - 1] != '-') return false;
    std::size_t pidAt = randomAt - 1;
    while (pidAt > 0 && name[pidAt - 1] >= '0' && name[pidAt - 1] <= '9') --pidAt;
    if (pidAt == randomAt - 1 || randomAt - 1 - pidAt > 9 || name[pidAt - 1] != '-') return false;
    pid = std::stol(name.substr(pidAt, randomAt - 1 - pidAt));
    const std::size_t marker = name.rfind(kMarker, pidAt - 1);
    if (marker == std::string::npos || marker == 0) return false;
    const std::size_t hostAt = marker + std::strlen(kMarker);
    if (hostAt >= pidAt - 1) return false;
    host = name.substr(hostAt, pidAt - 1 - hostAt);
    return true;
}

// ---- a stdio stream over a descriptor that remembers why a write failed ----

struct Channel {
    int fd;
    int* writeError;
};

ssize_t channelRead(void* cookie, char* buffer, std::size_t size) {
    const auto* channel = static_cast<Channel*>(cookie);
    for (;;) {
        const ssize_t got = ::read(channel->fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

ssize_t channelWrite(void* cookie, const char* buffer, std::size_t size) {
    auto* channel = static_cast<Channel*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(channel->fd, buffer + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (*channel->writeError == 0) *channel->writeError = wrote < 0 ? errno : ENOSPC;
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return static_cast<ssize_t>(done);
}

int channelSeek(void* cookie, off64_t* offset, int whence) {
    const auto* channel = static_cast<Channel*>(cookie);
    const off64_t at = lseek64(channel->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

// The descriptor stays open: AtomicOutput links, syncs and closes it.
int channelClose(void* cookie) {
    delete static_cast<Channel*>(cookie);
    return 0;
}

std::FILE* openStream(int fd, int* writeError) {
    auto* channel = new Channel{fd, writeError};
    std::FILE* file = fopencookie(channel, "w+", {channelRead, channelWrite, channelSeek, channelClose});
    if (file == nullptr) delete channel;
    return file;
}

bool writeAll(int fd, const char* data, std::size_t size, int& reason) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            reason = wrote < 0 ? errno : ENOSPC;
            return false;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

// ---- where an output name leads ----

int namedDescriptor(const std::string& path) {
    int fd = -1;
    if (path == "-" || path == "/dev/stdout") {
        fd = 1;
    } else if (path == "/dev/stderr") {
        fd = 2;
    } else {
        for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            const std::size_t length = std::strlen(prefix);
            if (path.compare(0, length, prefix) == 0 && path.size() > length && path.size() <= length + 6 &&
                path.find_first_not_of("0123456789", length) == std::string::npos) {
                fd = std::stoi(path.substr(length));
            }
        }
    }
    return fd;
}

namespace {

// The descriptor that namedDescriptor finds, -2 when it is not open.
int descriptorName(const std::string& path) {
    const int fd = namedDescriptor(path);
    if (fd >= 0 && fcntl(fd, F_GETFD) == -1) return -2;
    return fd;
}

struct Resolved {
    std::string path;  // the name after every symbolic link
    bool exists = false;
    struct stat status {};
    int descriptor = -1;  // a link to /proc/self/fd/N: descriptor N
};

// Follows the symbolic links of `path` one by one, as open() would.
bool resolveLinks(const std::string& path, Resolved& resolved, std::string& error) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        // Links into /proc/self/fd (like /dev/stdout) name open descriptors,
        // whose link texts ("pipe:[123]") are no paths.
        const int descriptor = descriptorName(current);
        if (descriptor == -2) {
            error = "cannot write " + quoteName(path) + ": " + std::strerror(EBADF);
            return false;
        }
        if (descriptor >= 0) {
            resolved.descriptor = descriptor;
            return true;
        }
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                error = "cannot write " + quoteName(path) + ": " + std::strerror(errno);
                return false;
            }
            resolved.path = current;  // a new file, or a dangling link's target to create
            resolved.exists = false;
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            resolved.path = current;
            resolved.exists = true;
            resolved.status = status;
            return true;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            error = "cannot write " + quoteName(path) + ": " + std::strerror(errno);
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        const fs::path next(target);
        // "./" keeps a relative target such as "-" a file name.
        const fs::path folder = fs::path(current).parent_path();
        current = next.is_absolute() ? target : ((folder.empty() ? fs::path(".") : folder) / next).string();
    }
    error = "cannot write " + quoteName(path) + ": " + std::strerror(ELOOP);
    return false;
}

int connectSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

// How long a FIFO output waits for its reader to open it.
constexpr std::chrono::seconds kFifoReaderWait{5};

// Opens a FIFO for writing once a reader has it open, waiting up to
// kFifoReaderWait for one (a reader started just after the tool); -1 with
// errno ENXIO when none came. The descriptor blocks on writes as usual.
int openFifo(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + kFifoReaderWait;
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
                const int reason = errno;
                ::close(fd);
                errno = reason;
                return -1;
            }
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool unnamedFilesWork() {
    static const bool work = access("/proc/self/fd", X_OK) == 0;
    return work;
}

}  // namespace

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept { *this = std::move(other); }

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = other.file_;
        fd_ = other.fd_;
        targetFd_ = other.targetFd_;
        ownsTarget_ = other.ownsTarget_;
        unnamed_ = other.unnamed_;
        finalPath_ = std::move(other.finalPath_);
        renameTo_ = std::move(other.renameTo_);
        temporaryPath_ = std::move(other.temporaryPath_);
        writeError_.swap(other.writeError_);
        pending_ = other.pending_;
        other.file_ = nullptr;
        other.fd_ = other.targetFd_ = -1;
        other.ownsTarget_ = other.pending_ = false;
    }
    return *this;
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::reset() {
    file_ = nullptr;
    fd_ = targetFd_ = -1;
    ownsTarget_ = unnamed_ = pending_ = false;
    renameTo_.clear();
    temporaryPath_.clear();
    *writeError_ = 0;
}

bool AtomicOutput::open(const std::string& finalPath, std::string& error, bool allowUnnamed) {
    discard();
    reset();
    finalPath_ = finalPath;

    const int descriptor = descriptorName(finalPath);
    Resolved resolved;
    if (descriptor == -2) {
        error = "cannot write " + quoteName(finalPath) + ": " + std::strerror(EBADF);
        return false;
    }
    if (descriptor >= 0) {
        targetFd_ = descriptor;
    } else {
        if (!resolveLinks(finalPath, resolved, error)) return false;
        if (resolved.descriptor >= 0) {
            targetFd_ = resolved.descriptor;
        } else if (resolved.exists && S_ISDIR(resolved.status.st_mode)) {
            error = "cannot write " + quoteName(finalPath) + ": it is a folder";
            return false;
        }
        if (resolved.exists && !S_ISREG(resolved.status.st_mode)) {
            // Opened now, as the shell's ">" would; a FIFO waits a little
            // for its reader, never for ever.
            const bool fifo = S_ISFIFO(resolved.status.st_mode);
            const int fd = S_ISSOCK(resolved.status.st_mode) ? connectSocket(resolved.path)
                           : fifo                            ? openFifo(resolved.path)
                                  : ::open(resolved.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                error = "cannot write " + quoteName(finalPath) + ": " +
                        (fifo && errno == ENXIO ? "no reader on the FIFO (none opened it within " +
                                                      std::to_string(kFifoReaderWait.count()) + " s)"
                                                : std::string(std::strerror(errno)));
                return false;
            }
            targetFd_ = fd;
            ownsTarget_ = true;
        }
    }

    if (targetFd_ >= 0) {
        // The page is assembled in an unnamed scratch file (TIFF needs to
        // seek) and copied to the special file once complete.
        std::FILE* scratch = std::tmpfile();
        if (scratch == nullptr) {
            error = std::string("cannot create a scratch file: ") + std::strerror(errno);
            discard();
            return false;
        }
        fd_ = dup(fileno(scratch));
        std::fclose(scratch);
        file_ = fd_ >= 0 ? openStream(fd_, writeError_.get()) : nullptr;
        if (file_ == nullptr) {
            error = std::string("cannot create a scratch file: ") + std::strerror(errno);
            discard();
            return false;
        }
        pending_ = true;
        return true;
    }

    renameTo_ = resolved.path;
    const fs::path target(renameTo_);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
#if defined(O_TMPFILE)
    if (allowUnnamed && unnamedFilesWork()) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            unnamed_ = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = "cannot create a file in " + quoteName(folder.string()) + ": " + std::strerror(errno);
            return false;
        }
    }
#endif
    if (fd_ < 0) {
        const std::string name = target.filename().string();
        std::lock_guard<std::mutex> lock(registryMutex);
        if (registryClosed) {
            error = "interrupted";
            return false;
        }
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            const std::string candidate = (folder / temporaryName(name)).string();
            fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                temporaryPath_ = candidate;
                registry().insert(candidate);
            } else if (errno != EEXIST) {
                error = "cannot create a file in " + quoteName(folder.string()) + ": " + std::strerror(errno);
                return false;
            }
        }
        if (fd_ < 0) {
            error = "cannot create a temporary file in " + quoteName(folder.string());
            return false;
        }
    }
    pending_ = true;
    file_ = openStream(fd_, writeError_.get());
    if (file_ == nullptr) {
        error = "cannot write " + quoteName(finalPath_) + ": " + std::strerror(errno);
        discard();
        return false;
    }
    return true;
}

bool AtomicOutput::close(std::string& error) {
    if (file_ == nullptr) return true;
    bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    std::fclose(file_);
    file_ = nullptr;
    int& reason = *writeError_;
    if (ok && targetFd_ < 0 && fsync(fd_) != 0 && reason == 0) reason = errno;
    if (!ok && reason == 0) reason = EIO;
    if (reason != 0) {
        error = "cannot write " + quoteName(finalPath_) + ": " + std::strerror(reason);
        return false;
    }
    return true;
}

bool AtomicOutput::publish(std::string& error) {
    if (!pending_) return false;
    if (!close(error)) return false;

    if (targetFd_ >= 0) {
        char buffer[1 << 16];
        if (lseek(fd_, 0, SEEK_SET) != 0) {
            error = std::string("cannot read back the scratch file: ") + std::strerror(errno);
            return false;
        }
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = std::string("cannot read back the scratch file: ") + std::strerror(errno);
                return false;
            }
            if (got == 0) break;
            int reason = 0;
            if (!writeAll(targetFd_, buffer, static_cast<std::size_t>(got), reason)) {
                *writeError_ = reason;
                error = "cannot write " + quoteName(finalPath_) + ": " + std::strerror(reason);
                return false;
            }
        }
        discard();
        return true;
    }

    std::lock_guard<std::mutex> lock(registryMutex);
    if (registryClosed) {
        error = "interrupted";
        return false;
    }
    if (unnamed_) {
        // Named only now, under the pattern a later run can sweep, then
        // renamed over the final name like a named temporary.
        const fs::path target(renameTo_);
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        const std::string procName = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < 100 && temporaryPath_.empty(); ++attempt) {
            const std::string candidate = (folder / temporaryName(target.filename().string())).string();
            if (linkat(AT_FDCWD, procName.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporaryPath_ = candidate;
                registry().insert(candidate);
            } else if (errno != EEXIST) {
                error = "cannot name the finished file " + quoteName(finalPath_) + ": " + std::strerror(errno);
                return false;
            }
        }
        if (temporaryPath_.empty()) {
            error = "cannot name the finished file " + quoteName(finalPath_);
            return false;
        }
    }
    if (std::rename(temporaryPath_.c_str(), renameTo_.c_str()) != 0) {
        error = "cannot rename the finished file to " + quoteName(finalPath_) + ": " + std::strerror(errno);
        return false;
    }
    registry().erase(temporaryPath_);
    temporaryPath_.clear();
    pending_ = false;
    ::close(fd_);
    fd_ = -1;
    return true;
}

void AtomicOutput::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (ownsTarget_ && targetFd_ >= 0) ::close(targetFd_);
    targetFd_ = -1;
    ownsTarget_ = false;
    if (pending_ && !temporaryPath_.empty()) {
        std::lock_guard<std::mutex> lock(registryMutex);
        if (!registryClosed) {
            ::unlink(temporaryPath_.c_str());
            registry().erase(temporaryPath_);
        }
    }
    temporaryPath_.clear();
    pending_ = false;
}

bool writesStandardOutput(const std::string& path) {
    Resolved resolved;
    std::string ignored;
    return descriptorName(path) == 1 || (resolveLinks(path, resolved, ignored) && resolved.descriptor == 1);
}

void releaseFifoReader(const std::string& path) {
    Resolved resolved;
    std::string ignored;
    if (!resolveLinks(path, resolved, ignored) || !resolved.exists || !S_ISFIFO(resolved.status.st_mode)) return;
    // Succeeds only when a reader waits, which then sees the end at once.
    const int fd = ::open(resolved.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

int sweepStaleTemporaries(const std::string& folder) {
    int removed = 0;
    std::error_code code;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, code), end; !code && it != end; it.increment(code)) {
        std::string host;
        long pid = 0;
        const std::string name = it->path().filename().string();
        if (!parseTemporaryName(name, host, pid)) continue;
        if (host != hostTag() || pid <= 0 || pid == getpid()) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
        struct stat status {};
        if (lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

void abandonTemporaries() {
    registryMutex.lock();
    registryClosed = true;
    for (const auto& name : registry()) ::unlink(name.c_str());
    registry().clear();
}

}  // namespace g2m
