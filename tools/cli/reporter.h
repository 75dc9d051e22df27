// Everything the tool says, from any worker thread, one whole line at a
// time: errors and notices on stderr, --stats records on stdout, and in a
// batch either a progress bar (stderr is a terminal) or one line per file.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace g2m {

// True when stderr is an interactive terminal.
bool stderrIsTerminal();

// A file name as messages show it, quoted as `ls --quoting-style=shell-escape`
// quotes it in a UTF-8 locale, so that the shell reads it back as the same
// name and no byte of it acts on the terminal:
//   plain.tif            letters, digits and % + , - . / : @ ] _ { } (and
//                        # or ~ past the first place) stand as they are;
//   'a b.tif'            anything else the shell treats specially, in single
//                        quotes, a quote within as '\'';
//   "it's.tif"           a single quote among only the plain characters
//                        above and spaces, in double quotes;
//   'a'$'\n''b.tif'      control characters, DEL, C1 controls and bytes that
//                        are not UTF-8 as $'...' escapes (\a \b \t \n \v \f
//                        \r, else three octal digits per byte).
// Valid UTF-8 beyond ASCII stands as it is.
std::string quoteName(const std::string& name);

class Reporter {
public:
    struct Settings {
        bool batch = false;     // per-file lines or a progress bar
        bool quiet = false;     // errors only
        bool terminal = false;  // draw the bar instead of per-file lines
        std::size_t files = 0;
    };

    explicit Reporter(const Settings& settings);

    // "gray2mono: <text>" on stderr, always.
    void error(const std::string& text);
    // "gray2mono: <text>" on stderr unless quiet.
    void notice(const std::string& text);
    // A file stated no resolution and `dpi` was used: said at once for one
    // file, counted and said once at the end of a batch.
    void noResolution(const std::string& input, int dpi);
    // --stats records, one line each, kept together.
    void printStats(const std::vector<std::string>& lines);

    // A page written; `mrc` when it went out with pictures (--mrc).
    void pageConverted(bool mrc = false);
    void fileConverted(const std::string& input, const std::string& output, int pages);
    void fileSkipped(const std::string& input, const std::string& output);
    void fileFailed();

    // A note said after the summary's other lines (once per batch).
    void closingNote(const std::string& text);

    // Clears the bar and, in a batch, prints the summary.
    void finish(bool interrupted);
    // finish() for the signal path: gives up rather than wait long for a
    // thread that holds the lock, and names the signal.
    void abandon(const char* signalName);

private:
    void say(const std::string& line);          // the mutex is held
    void drawBar(bool force);                   // the mutex is held
    void summarize(const std::string& ending);  // the mutex is held

    Settings settings_;
    std::timed_mutex mutex_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::size_t converted_ = 0;
    std::size_t skipped_ = 0;
    std::size_t failed_ = 0;
    std::size_t pages_ = 0;
    std::size_t mrcPages_ = 0;
    bool barShown_ = false;
    std::size_t withoutResolution_ = 0;
    std::string withoutResolutionExample_;
    int defaultDpi_ = 0;
    std::vector<std::string> closingNotes_;
};

}  // namespace g2m
