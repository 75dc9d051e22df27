/*
 * Turns the progress of worker threads into terminal text: messages and a batch's bar or per-file
 * lines on stderr, stats records on stdout. The public reporting methods take one timed mutex,
 * update the shared counters and call the private say(), drawBar() or summarize(), which take no
 * lock themselves because the mutex is not recursive. The bar is a line without a newline, so
 * say() wipes it, prints its message and draws it again. File names pass through quoteName()
 * before they enter a message built here. finish() and abandon() both end in summarize().
 */
#include "cli/reporter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace g2m {

namespace {

constexpr int kBarWidth = 24;

// Rounds to whole seconds before splitting, so that no field can read 60: 59.6 becomes 60 and
// prints as 1:00, and 3661 prints as 1:01:01.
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

// The length of the printable UTF-8 sequence at `at` (a character beyond
// ASCII other than a C1 control), 0 when the bytes there are none.
std::size_t printableSequence(const std::string& text, std::size_t at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only begin overlong forms and F5 and above lie beyond U+10FFFF, so these
    // leads fall through to 0, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 << 6 | 0x29 =
        // 0xE9.
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    // Indexed by length: the smallest code that needs that many bytes. Entries 0 and 1 only fill
    // the places before length 2.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;  // overlong, surrogate
    if (code <= 0x9F) return 0;                                                                   // C1 controls
    return length;
}

// Stands unquoted anywhere.
bool plainCharacter(char c) {
    // strchr also matches the terminating NUL, so a zero byte would count as plain here;
    // quoteName() sends control characters to the escapes before it asks.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("%+,-./:@]_{}", c) != nullptr;
}

// Fits between double quotes unchanged ({ and } are plain but, like the
// shell's other specials, keep a name with a quote in single quotes).
bool doubleQuotable(char c, std::size_t at) {
    if (c == '{' || c == '}') return false;
    if (c == '#' || c == '~') return at == 0;
    return plainCharacter(c) || c == ' ' || c == '\'';
}

void appendEscape(std::string& out, unsigned char c) {
    static const char named[] = "abtnvfr";
    // The codes 7 to 13 are consecutive, so the distance from \a picks the letter: \n is 10, and
    // 10 - 7 = 3 gives n.
    if (c >= '\a' && c <= '\r') {
        out += '\\';
        out += named[c - '\a'];
        return;
    }
    // Octal takes exactly three digits: ESC (27) gives \033 and the byte 0x85 gives \205. The
    // array has no terminating NUL, hence the explicit size in append().
    const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                           static_cast<char>('0' + (c & 7))};
    out.append(digits, sizeof digits);
}

}  // namespace

// Works in two passes: the first chooses between the bare name, double quotes and the general
// form, the second builds the general form piece by piece.
std::string quoteName(const std::string& name) {
    if (name.empty()) return "''";
    // Pieces: printable runs and the bytes to escape.
    bool quote = false, hasQuote = false, escapes = false, doubleQuotes = true;
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            const std::size_t length = printableSequence(name, i);
            if (length == 0) {
                escapes = quote = true;
                // Steps over one byte only, so that a valid sequence right after a broken one is
                // still recognised.
                ++i;
            } else {
                i += length;
            }
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            escapes = quote = true;
        } else {
            const char ch = static_cast<char>(c);
            if (ch == '\'') hasQuote = true;
            if (!plainCharacter(ch) && !((ch == '#' || ch == '~') && i > 0)) quote = true;
            if (!doubleQuotable(ch, i)) doubleQuotes = false;
        }
        ++i;
    }
    if (!quote) return name;
    // Valid characters beyond ASCII leave doubleQuotes alone, so such a name can still take this
    // form. Escapes rule it out, since $'...' has no meaning inside double quotes.
    if (hasQuote && !escapes && doubleQuotes) return "\"" + name + "\"";
    std::string out = "'";
    // Exactly one of the two flags is set at a time, so one closing quote ends either kind of
    // piece. The opening quote is already written, so a name of a single newline becomes ''$'\n'.
    bool inQuotes = true, inEscape = false;
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const std::size_t length = c >= 0x80 ? printableSequence(name, i) : (c < 0x20 || c == 0x7F ? 0 : 1);
        if (length == 0) {
            if (!inEscape) {
                if (inQuotes) out += '\'';
                out += "$'";
                inQuotes = false;
                inEscape = true;
            }
            appendEscape(out, c);
            ++i;
            continue;
        }
        if (inEscape) {
            out += "''";  // ends the $'...' piece, opens the next quoted one
            inEscape = false;
            inQuotes = true;
        }
        if (c == '\'') {
            // Ends the quoted piece, adds an escaped quote and opens the next piece: it's $5
            // becomes 'it'\''s $5'.
            out += "'\\''";
        } else {
            out.append(name, i, length);
        }
        i += length;
    }
    out += '\'';  // ends the last piece, quoted or escaped
    return out;
}

bool stderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

// lastDraw_ copies start_, so start_ must stay declared before it in the class. Unforced draws
// begin 100 ms after construction at the earliest.
Reporter::Reporter(const Settings& settings)
    : settings_(settings), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void Reporter::say(const std::string& line) {
    if (barShown_) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "gray2mono: %s\n", line.c_str());
    std::fflush(stderr);
    // Forced, because the 100 ms limit in drawBar() could otherwise leave the bar erased.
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
        say(quoteName(input) + ": no resolution in the file, using " + std::to_string(dpi) + " dpi (--dpi sets it)");
        return;
    }
    // The first such file serves as the example for summarize(), while the dpi reported there is
    // that of the latest call.
    if (withoutResolution_++ == 0) withoutResolutionExample_ = quoteName(input);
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

void Reporter::pageConverted(bool mrc) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    ++pages_;
    if (mrc) ++mrcPages_;
    // Unforced, so that a run of quick pages redraws at most every 100 ms; the end of a file
    // redraws at once.
    drawBar(false);
}

void Reporter::fileConverted(const std::string& input, const std::string& output, int pages) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    ++converted_;
    if (settings_.batch && !settings_.quiet && !settings_.terminal) {
        say(quoteName(input) + " -> " + quoteName(output) + " (" + pagesText(pages) + ")");
    }
    drawBar(true);
}

void Reporter::fileSkipped(const std::string& input, const std::string& output) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    ++skipped_;
    if (!settings_.quiet && !settings_.terminal) say(quoteName(input) + ": skipped, " + quoteName(output) + " exists");
    drawBar(true);
}

void Reporter::fileFailed() {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    ++failed_;
    drawBar(true);
}

// [########----------------]  12/40 files  3.4 pages/s  5 MRC  0:42 left
void Reporter::drawBar(bool force) {
    if (!settings_.batch || settings_.quiet || !settings_.terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    // Skipped and failed files count as done too. The sum must not exceed settings_.files, so that
    // the number of dashes below stays at zero or more.
    const std::size_t done = converted_ + skipped_ + failed_;
    const std::size_t total = settings_.files > 0 ? settings_.files : 1;
    // Rounds down: 10 of 40 files fill 10 * 24 / 40 = 6 cells, and the last cell fills only once
    // every file is counted.
    const int filled = static_cast<int>(done * kBarWidth / total);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    char rate[32] = "";
    if (elapsed > 0) std::snprintf(rate, sizeof rate, "  %.1f pages/s", pages_ / elapsed);
    const std::string mrc = mrcPages_ > 0 ? "  " + std::to_string(mrcPages_) + " MRC" : "";
    std::string left;
    // The estimate is the average time per finished file times the files left: 10 of 40 after 30
    // seconds gives 3 * 30 = 90, shown as 1:30 left. Before the first file ends there is no
    // average to use.
    if (done > 0 && done < settings_.files) {
        left = "  " + clockText(elapsed / done * (settings_.files - done)) + " left";
    }
    // The erase at the end removes what a longer earlier bar left on the line.
    std::fprintf(stderr, "\r[%s] %zu/%zu files%s%s%s\033[K", bar.c_str(), done, settings_.files, rate, mrc.c_str(),
                 left.c_str());
    std::fflush(stderr);
    barShown_ = true;
}

// Prints the resolution line, then the closing notes, then the counts. The resolution count and
// the notes are reset once said, so a later call does not repeat them; the file and page counters
// keep their values.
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
    if (mrcPages_ > 0) summary += ", " + pagesText(static_cast<int>(mrcPages_)) + " with pictures (MRC)";
    summary += ending;
    std::fprintf(stderr, "gray2mono: %s\n", summary.c_str());
    std::fflush(stderr);
}

void Reporter::finish(bool interrupted) {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    summarize(interrupted ? "; interrupted" : "");
}

void Reporter::abandon(const char* signalName) {
    // A worker may hold the lock while it is stuck writing; after 200 ms the signal path leaves
    // without a summary, so that the process can still end.
    if (!mutex_.try_lock_for(std::chrono::milliseconds(200))) return;
    // The lock is already held at this point; the guard only takes over its release.
    std::lock_guard<std::timed_mutex> lock(mutex_, std::adopt_lock);
    closingNotes_.clear();
    summarize(std::string("; stopped by ") + signalName);
    // A batch's summary names the signal; a single output (or a quiet
    // batch) says it alone, since the output being written stops unfinished.
    if (!settings_.batch || settings_.quiet) {
        std::fprintf(stderr, "gray2mono: stopped by %s\n", signalName);
        std::fflush(stderr);
    }
}

}  // namespace g2m
