#include "cli/reporter.h"

#include <cstdio>

#include <unistd.h>

namespace g2m {

namespace {

constexpr int kBarWidth = 24;

std::string clockText(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

std::string pagesText(int pages) { return std::to_string(pages) + (pages == 1 ? " page" : " pages"); }

}  // namespace

bool stderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

Reporter::Reporter(const Settings& settings)
    : settings_(settings), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void Reporter::say(const std::string& line) {
    if (barShown_) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "gray2mono: %s\n", line.c_str());
    std::fflush(stderr);
    if (barShown_) drawBar(true);
}

void Reporter::error(const std::string& text) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    say(text);
}

void Reporter::notice(const std::string& text) {
    if (settings_.quiet) return;
    std::lock_guard<std::timed_mutex> lock(mutex_);
    say(text);
}

void Reporter::noResolution(const std::string& input, int dpi) {
    if (settings_.quiet) return;
    std::lock_guard<std::timed_mutex> lock(mutex_);
    if (!settings_.batch) {
        say(input + ": no resolution in the file, using " + std::to_string(dpi) + " dpi (--dpi sets it)");
        return;
    }
    if (withoutResolution_++ == 0) withoutResolutionExample_ = input;
    defaultDpi_ = dpi;
}

void Reporter::closingNote(const std::string& text) {
    if (settings_.quiet) return;
    std::lock_guard<std::timed_mutex> lock(mutex_);
    closingNotes_.push_back(text);
}

void Reporter::printStats(const std::vector<std::string>& lines) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    for (const auto& line : lines) std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void Reporter::pageConverted() {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    ++pages_;
    drawBar(false);
}

void Reporter::fileConverted(const std::string& input, const std::string& output, int pages) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    ++converted_;
    if (settings_.batch && !settings_.quiet && !settings_.terminal) {
        say(input + " -> " + output + " (" + pagesText(pages) + ")");
    }
    drawBar(true);
}

void Reporter::fileSkipped(const std::string& input, const std::string& output) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    ++skipped_;
    if (!settings_.quiet && !settings_.terminal) say(input + ": skipped, " + output + " exists");
    drawBar(true);
}

void Reporter::fileFailed() {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    ++failed_;
    drawBar(true);
}

// [########----------------]  12/40 files  3.4 pages/s  0:42 left
void Reporter::drawBar(bool force) {
    if (!settings_.batch || settings_.quiet || !settings_.terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const std::size_t done = converted_ + skipped_ + failed_;
    const std::size_t total = settings_.files > 0 ? settings_.files : 1;
    const int filled = static_cast<int>(done * kBarWidth / total);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    char rate[32] = "";
    if (elapsed > 0) std::snprintf(rate, sizeof rate, "  %.1f pages/s", pages_ / elapsed);
    std::string left;
    if (done > 0 && done < settings_.files) {
        left = "  " + clockText(elapsed / done * (settings_.files - done)) + " left";
    }
    std::fprintf(stderr, "\r[%s] %zu/%zu files%s%s\033[K", bar.c_str(), done, settings_.files, rate, left.c_str());
    std::fflush(stderr);
    barShown_ = true;
}

void Reporter::summarize(const std::string& ending) {
    if (barShown_) {
        std::fputs("\r\033[K", stderr);
        barShown_ = false;
    }
    if (withoutResolution_ > 0) {
        const std::string files = withoutResolution_ == 1 ? "1 file" : std::to_string(withoutResolution_) + " files";
        std::fprintf(stderr, "gray2mono: %s with no resolution (such as %s) converted at %d dpi (--dpi sets it)\n",
                     files.c_str(), withoutResolutionExample_.c_str(), defaultDpi_);
        withoutResolution_ = 0;
    }
    for (const auto& note : closingNotes_) std::fprintf(stderr, "gray2mono: %s\n", note.c_str());
    closingNotes_.clear();
    if (!settings_.batch || settings_.quiet) {
        std::fflush(stderr);
        return;
    }
    std::string summary = std::to_string(converted_) + " of " + std::to_string(settings_.files) + " files converted";
    if (skipped_ > 0) summary += ", " + std::to_string(skipped_) + " skipped";
    if (failed_ > 0) summary += ", " + std::to_string(failed_) + " failed";
    summary += ending;
    std::fprintf(stderr, "gray2mono: %s\n", summary.c_str());
    std::fflush(stderr);
}

void Reporter::finish(bool interrupted) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    summarize(interrupted ? "; interrupted" : "");
}

void Reporter::abandon(const char* signalName) {
    if (!mutex_.try_lock_for(std::chrono::milliseconds(200))) return;
    std::lock_guard<std::timed_mutex> lock(mutex_, std::adopt_lock);
    closingNotes_.clear();
    summarize(std::string("; stopped by ") + signalName);
}

}  // namespace g2m
