#include "cli/signals.h"

#include <csignal>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "cli/atomic_output.h"

namespace g2m {

namespace {

// The signals to take; one the process was started with ignored (nohup's
// SIGHUP, SIGINT of a background job) stays ignored.
sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

void startSignalWatcher(std::atomic<bool>& cancelled, std::function<void(int)> lastWords) {
    std::signal(SIGPIPE, SIG_IGN);
    // Beyond the file size limit (ulimit -f) a write fails with EFBIG, a
    // write error of the file written, instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const sigset_t set = endingSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([&cancelled, lastWords = std::move(lastWords), set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        cancelled.store(true);
        if (lastWords) lastWords(signal);
        abandonTemporaries();
        _exit(128 + signal);
    }).detach();
}

}  // namespace g2m
