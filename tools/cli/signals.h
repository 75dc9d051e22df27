// Prompt and clean ends on SIGINT, SIGTERM and SIGHUP.
//
// The signals are blocked in every thread and taken by one watcher thread.
// On the first one, the watcher raises the cancel flag, lets the caller say
// its last words, removes this process's named temporaries (unnamed ones
// vanish with the process) and ends the process with 128 + the signal's
// number, as shells report it, without waiting for a page in progress: a
// library call need not return first. Publishing a finished file and the
// removal exclude each other, so every named output file is either
// complete or absent; a stream written in place (standard output, a FIFO,
// a socket) may end early, as it does when any writer of a pipe is killed.
// A signal that was ignored when the process started (nohup) stays
// ignored. SIGPIPE and SIGXFSZ are ignored: a closed pipe and the file
// size limit are write errors of the file written.
#pragma once

#include <atomic>
#include <functional>

namespace g2m {

// Call before any other thread starts. `lastWords` runs on the watcher
// thread with the signal's number and must not wait long.
void startSignalWatcher(std::atomic<bool>& cancelled, std::function<void(int)> lastWords);

// "SIGTERM" and the like.
const char* signalName(int signal);

}  // namespace g2m
