// gray2mono wired into pipelines as users wire it: special files and links
// as outputs, "-" for standard input and output, folder trees in a batch,
// the name pattern, --stats as JSON whatever the file names, signals,
// kills and resumes, full disks, the default number of jobs and the
// messages of a wrong command line.
#include <gtest/gtest.h>

#include <png.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Samples;
using fixture::TempDir;

// GRAY2MONO_UNDER_TEST runs these tests against another build of the tool.
std::string toolPath() {
    // An empty GRAY2MONO_UNDER_TEST counts as unset: the test of the first character sends it back
    // to the built-in path, where running an empty name would fail in each test.
    const char* other = std::getenv("GRAY2MONO_UNDER_TEST");
    return other != nullptr && *other != 0 ? other : GRAY2MONO_PATH;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Comparing two
// such results proves nothing, so a test that needs a file to exist has to check that as well.
// Binary mode keeps page data byte for byte.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using ShellResult = fixture::RunResult;

// Runs `script` with sh in `folder`; "gray2mono" in it is the tool under
// test.
ShellResult runShell(const fs::path& folder, const std::string& script) {
    // The quoted path reaches the script in two forms. The function serves plain calls; the
    // variable GRAY2MONO is for commands such as timeout and taskset, which start a program
    // themselves and cannot see a shell function.
    const std::string tool = fixture::shellQuoted(toolPath());
    // The definitions on lines of their own, so that a script starting with
    // "cmd &" does not take them into its background job.
    return fixture::runCaptured(folder, "GRAY2MONO=" + tool + "\ngray2mono() { " + tool + " \"$@\"; }\n" + script);
}

// The tool started in the background, for signals.
class Child {
public:
    // `ignoreHangup` starts the tool as nohup does.
    Child(const fs::path& folder, const std::vector<std::string>& args, bool ignoreHangup = false)
        : err_(folder.string() + "/../" + folder.filename().string() + ".err") {
        // err_ is built before the fork, so parent and child agree on it. It names a file beside
        // `folder`, not in it: for /t/work it is /t/work/../work.err, so the messages do not show
        // up among the files the tool leaves in its working folder.
        pid_ = fork();
        // This branch must end in execv or _exit. Falling out of it would let a second copy of the
        // test program carry on with the remaining tests. _exit also skips the exit handlers and
        // buffered output copied from the parent.
        if (pid_ == 0) {
            // 126 for a folder that cannot be entered and 127 for a tool that cannot be started
            // come back through wait() as ordinary statuses, so neither looks like a result the
            // tests expect.
            if (chdir(folder.c_str()) != 0) _exit(126);
            // An ignored signal stays ignored across execv, while a handler would be reset to the
            // default. That is why setting it here, before the exec, is enough.
            if (ignoreHangup) std::signal(SIGHUP, SIG_IGN);
            // Opened after chdir, so `folder` must be an absolute path for err_ to mean the same
            // file here and in the parent. A file, unlike a pipe, cannot fill up and block the
            // tool, and it can still be read after the tool has died.
            const int sink = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(sink, 2);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            const std::string tool = toolPath();
            // execv wants pointers to non-const char but does not change the strings. They point
            // into `tool` and `args`, which both live until the exec replaces this process, and
            // the list has to end with a null pointer.
            std::vector<char*> argv{const_cast<char*>(tool.c_str())};
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(tool.c_str(), argv.data());
            _exit(127);
        }
    }
    // Kills and reaps a tool that wait() has not collected, so that no page goes on converting
    // after its test. A collected pid must not be signalled, as the system may have given it to
    // another process; and with pid_ at -1 after a failed fork, kill would address every process
    // it may reach.
    ~Child() {
        if (pid_ > 0 && status_ == -2) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // The overload with an error code does not throw, which matters in a destructor that may
        // run while a failed test unwinds.
        std::error_code ignored;
        fs::remove(err_, ignored);
    }

    // Inside the class this name hides the C library function, which is why the constructor spells
    // out std::signal. Call it only before wait() has returned a status, while the pid still
    // belongs to the tool.
    void signal(int number) const { kill(pid_, number); }

    // The exit status, 128 + n for death by signal n, -1 on timeout.
    int wait(double seconds) {
        // The steady clock keeps the deadline in place when the system time is set during a test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int raw = 0;
            // With WNOHANG the result is 0 while the tool runs, so the loop polls every 10 ms.
            // After the tool has been collected, waitpid fails instead, and another call of wait()
            // would spend its whole time and return -1.
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                // A tool that catches SIGTERM and exits with 143 gives the same value as one
                // killed by it, 128 + 15. Tests that care about the difference look at the
                // messages too.
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A timeout leaves status_ at -2, so the caller may send another signal and wait again,
        // and the destructor still knows that there is a process to kill.
        return -1;
    }
    // Reads the file anew on each call, so it gives what the tool has written so far, even while
    // it runs.
    std::string err() const { return readText(err_); }

private:
    std::string err_;
    pid_t pid_ = -1;
    // -2 means not yet collected. It differs from the -1 of a timeout and from any exit status,
    // and the destructor relies on it.
    int status_ = -2;
};

Bytes pngOf(const Samples& gray) { return fixture::png(gray, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)); }

// Dense diagonal lines with a fine checker between them: the region stage
// takes seconds on such a page (about 1.4 s at 2000 pixels, 12 s at 4000).
Bytes slowPage(int side) {
    // A binary PGM: this header, then one byte per pixel with no padding. For side 8000 that makes
    // 17 bytes of header and 64,000,000 of pixels.
    std::string header = "P5 " + std::to_string(side) + " " + std::to_string(side) + " 255\n";
    Bytes bytes(header.begin(), header.end());
    // Row 0 begins 0, 60, 200, 250, 200: the first two pixels satisfy (x + 2y) % 5 < 2 and are
    // ink, the other three are paper, and parity picks the shade within each kind. In row 1 the
    // condition holds at x = 3 and 4 instead, so the ink pair moves by two pixels a row and forms
    // the diagonals.
    for (int y = 0; y < side; ++y)
        // Ink at two levels 60 apart: the region stage cannot settle the
        // large boxes from a summary and must measure each of them.
        for (int x = 0; x < side; ++x)
            bytes.push_back((x + 2 * y) % 5 < 2 ? ((x + y) & 1) * 60 : ((x ^ y) & 1) ? 250 : 200);
    return bytes;
}

// Names in `folder` that a temporary of the tool could have.
std::vector<std::string> temporaries(const fs::path& folder) {
    // Walks the subfolders too and throws when `folder` does not exist. The order of the result is
    // that of the directory, which is unspecified, so callers compare it with an empty list only.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Needs a leading dot, the ending .tmp and something between them: the name \".tmp\" alone
        // has four characters and is passed over, as are notes.tmp and .keep.
        if (name.size() > 4 && name.front() == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Polls every 10 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts, and a time of 0 asks exactly once.
bool waitFor(const std::function<bool()>& condition, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A macro and not a function, so that a failure is reported at the line of the test that used it,
// together with what the tool wrote to standard error.
#define EXPECT_RUN(result, expected) EXPECT_EQ((result).status, (expected)) << (result).err

// Gives each test a fresh folder with one page and the bytes the tool writes for it to a regular
// PBM file. The tests send the same page through other channels and compare with `reference`,
// which holds only for runs with --dpi 300 and PBM output.
class Page : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::writeFile(dir / "page.png", pngOf(fixture::grayPicture(200, 150)));
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its reference.
        ASSERT_EQ(runShell(dir.path(), "gray2mono --dpi 300 page.png reference.pbm").status, 0);
        reference = readText(dir / "reference.pbm");
        // An empty reference would equal the contents of an output that was not written, and the
        // comparisons would pass for the wrong reason.
        ASSERT_FALSE(reference.empty());
    }

    TempDir dir;
    std::string reference;
};

// ---- outputs that are not regular files ----

TEST_F(Page, FifoOutputStaysAFifoAndItsReaderGetsThePage) {
    // The FIFO has to exist beforehand: what is tested is that the tool writes into it and does
    // not put a regular file in its place.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The reader runs in the background, since opening a FIFO blocks until the other end is
    // opened, and timeout bounds it if no writer comes. The script saves the tool's status before
    // `wait`, which would overwrite $?, and waits so that `got` is complete before it is read
    // here.
    for (const char* format : {"pbm", "tiff"}) {
        // --skip-existing does not take the FIFO for a finished output.
        const ShellResult run =
            runShell(dir.path(), std::string("timeout 10 cat fifo > got & gray2mono --skip-existing --dpi 300 -f ") +
                                     format + " page.png fifo; status=$?; wait; exit $status");
        EXPECT_RUN(run, 0);
        EXPECT_TRUE(fs::is_fifo(dir / "fifo")) << format;
        if (std::string(format) == "pbm") {
            // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both pages as binary text on a
            // failure. The TIFF case below decodes the stream instead and compares pixels, its
            // container being different from the reference's.
            EXPECT_TRUE(readText(dir / "got") == reference);
        } else {
            const auto pages = fixture::readTiffOutput(dir / "got");
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_TRUE(pages[0].image == fixture::readPbm(dir / "reference.pbm"));
        }
    }
    // A failed conversion gives its reader an empty stream, not a hang.
    fixture::writeFile(dir / "bad.png", {'n', 'o'});
    // The bytes \"no\" are not a PNG, so the conversion fails with status 1. The tool still has to
    // open and close the FIFO, or the waiting cat would end only through its timeout.
    const ShellResult bad =
        runShell(dir.path(), "timeout 10 cat fifo > got & gray2mono -f pbm bad.png fifo; s=$?; wait; exit $s");
    EXPECT_RUN(bad, 1);
    EXPECT_EQ(readText(dir / "got"), "");
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

// A FIFO among a batch's outputs is written when a reader opens it, even a
// moment after the tool reached it; with no reader it fails alone, with a
// message, after a short wait, and the rest of the batch is converted.
TEST_F(Page, FifoOutputWithoutAReaderFailsAloneAfterAShortWait) {
    fs::create_directory(dir / "out");
    // Placed where the batch will want to write the result of b.png, between two ordinary outputs,
    // so that a.pbm shows the work before it and c.pbm the work after it.
    ASSERT_EQ(mkfifo((dir / "out" / "b.pbm").c_str(), 0600), 0);
    for (const char* name : {"a.png", "b.png", "c.png"}) fs::copy_file(dir / "page.png", dir / name);
    const auto start = std::chrono::steady_clock::now();
    // timeout itself exits with 124 when it has to stop the tool, so a hang cannot pass for the
    // expected status 1.
    const ShellResult alone =
        runShell(dir.path(), "timeout 60 \"$GRAY2MONO\" -q --dpi 300 -f pbm -o out a.png b.png c.png");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_RUN(alone, 1);
    EXPECT_EQ(alone.err,
              "gray2mono: b.png: cannot write out/b.pbm: no reader on the FIFO (none opened it within 5 s)\n");
    // Well above the 5 s wait that the message names, to leave room for a slow machine, yet below
    // the 60 s of the timeout.
    EXPECT_LT(seconds, 30.0);
    EXPECT_TRUE(readText(dir / "out" / "a.pbm") == reference);
    EXPECT_TRUE(readText(dir / "out" / "c.pbm") == reference);
    EXPECT_TRUE(fs::is_fifo(dir / "out" / "b.pbm"));
    // A reader that comes a second late gets the page; a resumed batch
    // writes the FIFO again (it holds nothing, so it is never finished).
    const ShellResult late =
        runShell(dir.path(),
                 "(sleep 1; timeout 20 cat out/b.pbm > got) & "
                 "timeout 60 \"$GRAY2MONO\" -q --skip-existing --dpi 300 -f pbm -o out a.png b.png c.png; "
                 "status=$?; wait; exit $status");
    // The reader comes after one second, inside the 5 s wait, so the run that failed above with
    // status 1 now ends with 0.
    EXPECT_RUN(late, 0);
    EXPECT_TRUE(readText(dir / "got") == reference);
}

TEST_F(Page, CharacterDeviceOutputStaysADevice) {
    if (geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    // A device node of the test's own: a tool that replaced its output by a regular file would
    // change this one and not the system's. Its name has no extension, so the command gives the
    // format with -f.
    ASSERT_EQ(mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    const ShellResult run = runShell(dir.path(), "gray2mono --dpi 300 page.png null -f pbm");
    EXPECT_RUN(run, 0);
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST_F(Page, SocketOutputReceivesThePage) {
    const fs::path socketPath = dir / "sock";
    // The socket is bound and listening before the tool starts. A connection made before the
    // thread reaches accept() waits in the queue and is not refused.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. snprintf keeps the copy within it and terminates it, so the
    // temporary folder's path must be short enough to fit whole, or the name bound here differs
    // from the one the tool is given.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::string received;
    // Reads in a thread of its own because runShell returns only when the tool has ended, and the
    // tool could block in a write once the socket's buffer is full.
    std::thread reader([&] {
        pollfd waiting{listener, POLLIN, 0};
        // The wait of 10 s keeps a tool that does not connect from hanging the test: the thread
        // returns, join() succeeds, and the empty `received` fails the comparison.
        if (poll(&waiting, 1, 10000) != 1) return;
        const int connection = accept(listener, nullptr, nullptr);
        char buffer[4096];
        // Ends at 0, when the tool has closed its side, or at an error. One read may bring any
        // part of the page, so the pieces are appended.
        for (ssize_t got; (got = read(connection, buffer, sizeof buffer)) > 0;) received.append(buffer, got);
        close(connection);
    });
    const ShellResult run = runShell(dir.path(), "gray2mono --dpi 300 -f pbm page.png sock");
    // `received` is shared with the thread without a lock and may be read only after this join.
    reader.join();
    close(listener);
    EXPECT_RUN(run, 0);
    EXPECT_TRUE(received == reference);
    EXPECT_TRUE(fs::is_socket(socketPath));
}

TEST_F(Page, SymbolicLinkStaysALinkAndItsTargetGetsThePage) {
    fs::create_directory(dir / "real");
    // Three shapes of link follow: one to an existing file, one to a name that does not exist yet,
    // and one to another link. Relative targets count from the link's own folder, so chain.pbm
    // leads through link.pbm to real/old.pbm.
    fixture::writeFile(dir / "real/old.pbm", {'o', 'l', 'd'});
    fs::create_symlink("real/old.pbm", dir / "link.pbm");
    fs::create_symlink("real/new.pbm", dir / "dangling.pbm");
    fs::create_symlink("link.pbm", dir / "chain.pbm");
    for (const char* name : {"link.pbm", "dangling.pbm", "chain.pbm"}) {
        const ShellResult run = runShell(dir.path(), std::string("gray2mono --dpi 300 page.png ") + name);
        EXPECT_RUN(run, 0);
        // A tool that renamed its finished file over the output name would leave a regular file
        // here.
        EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    }
    EXPECT_TRUE(readText(dir / "real/old.pbm") == reference);
    EXPECT_TRUE(readText(dir / "real/new.pbm") == reference);
    EXPECT_TRUE(temporaries(dir.path()).empty());
    // A link that leads to an input is still refused.
    fs::create_symlink("page.png", dir / "to-input.png");
    const ShellResult input = runShell(dir.path(), "gray2mono page.png to-input.png");
    EXPECT_RUN(input, 1);
    EXPECT_NE(input.err.find("inputs are never overwritten"), std::string::npos) << input.err;
}

// ---- standard input and output ----

TEST_F(Page, DashReadsStandardInputAndWritesStandardOutput) {
    struct Case {
        const char* script;
        const char* output;
    };
    // Each case sends the page through a different pair of channels into an output of its own. In
    // a pipeline the status is that of the last command: where that is cat, status 0 says nothing
    // about the tool, and the comparison with the reference does the checking.
    for (const Case& c : {Case{"cat page.png | gray2mono --dpi 300 -f pbm - - > o.pbm", "o.pbm"},
                          Case{"cat page.png | gray2mono --dpi 300 /dev/stdin o2.pbm", "o2.pbm"},
                          // A link to the descriptor, as /dev/stdout is (not /dev/stdout
                          // itself: a broken build run by root would replace it).
                          Case{"ln -s /proc/self/fd/1 out-link && gray2mono --dpi 300 -f pbm page.png out-link | "
                               "cat > o3.pbm && test -L out-link",
                               "o3.pbm"},
                          Case{"gray2mono --dpi 300 -f pbm page.png /dev/fd/1 > o6.pbm", "o6.pbm"},
                          Case{"gray2mono --dpi 300 -f pbm page.png - < /dev/null > o4.pbm", "o4.pbm"},
                          Case{"gray2mono --dpi 300 -f pbm - o5.pbm < page.png", "o5.pbm"}}) {
        const ShellResult run = runShell(dir.path(), c.script);
        EXPECT_RUN(run, 0);
        EXPECT_TRUE(readText(dir / c.output) == reference) << c.script;
        EXPECT_EQ(run.err, "") << c.script;
    }
    // A tool that took \"-\" for a file name would have created this file.
    EXPECT_FALSE(fs::exists(dir / "-"));

    // A multi-page TIFF travels through a pipe too.
    const Samples gray = fixture::grayPicture(64, 48);
    // TIFF readers jump to offsets in the file, which a pipe does not allow, so this needs more
    // than passing bytes through in order.
    fixture::writeFile(dir / "two.tif", fixture::tiff({fixture::tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8),
                                                       fixture::tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8)}));
    // The cat on either side makes both ends pipes, where a plain redirection would give a
    // seekable file. The status is that of the last cat, so the count of two pages is the real
    // check.
    EXPECT_RUN(runShell(dir.path(), "cat two.tif | gray2mono --dpi 300 -f tiff - - | cat > two-out.tif"), 0);
    EXPECT_EQ(fixture::readTiffOutput(dir / "two-out.tif").size(), 2u);
}

// A page on standard input gives every output format the bytes its file
// gives, named or on standard output.
TEST_F(Page, StandardInputGoesIntoEveryOutputFormat) {
    for (const char* format : {"pbm", "png", "tiff", "pdf"}) {
        SCOPED_TRACE(format);
        const std::string ext = format;
        // SOURCE_DATE_EPOCH pins the time that a format may store, so that runs at different
        // seconds can be compared byte for byte. It stands before \"$GRAY2MONO\" because the shell
        // passes it to a program's environment, which POSIX does not promise for a function.
        const std::string options = "SOURCE_DATE_EPOCH=0 \"$GRAY2MONO\" --dpi 300 ";
        ASSERT_EQ(runShell(dir.path(), options + "page.png from-file." + ext).status, 0);
        const std::string expected = readText(dir / ("from-file." + ext));
        // The first script gives standard input as a redirected file, which can be rewound; the
        // second as a pipe, which cannot. Both must give the bytes of the run that named its
        // input.
        for (const std::string& script : {options + "- named." + ext + " < page.png",
                                          "cat page.png | " + options + "-f " + ext + " - - > piped." + ext}) {
            const ShellResult run = runShell(dir.path(), script);
            EXPECT_RUN(run, 0);
            EXPECT_EQ(run.err, "") << script;
        }
        EXPECT_TRUE(readText(dir / ("named." + ext)) == expected);
        EXPECT_TRUE(readText(dir / ("piped." + ext)) == expected);
    }
}

// Every input is opened once to count its pages before it is converted: a
// FIFO or standard input after the first input is read once and kept.
TEST_F(Page, PipesAnywhereInTheInputsAreReadOnce) {
    // The writer is wrapped in sh -c so that timeout covers the redirection: opening the FIFO is
    // what blocks, and the outer shell would do that before timeout started. The FIFO is fed once,
    // so a second opening by the tool would find no writer and hang until its own timeout.
    ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0600), 0);
    const ShellResult run =
        runShell(dir.path(),
                 "timeout 10 sh -c 'cat page.png > in.fifo' & "
                 "timeout 20 \"$GRAY2MONO\" --dpi 300 page.png in.fifo - book.pdf < page.png; status=$?; wait; "
                 "qpdf --show-npages book.pdf; exit $status");
    EXPECT_RUN(run, 0);
    // One page each from page.png, the FIFO and standard input. The redirected page.png serves
    // \"-\", and the count is all that the script prints on standard output.
    EXPECT_EQ(run.out, "3\n");
}

// A file named "-" is a file like any other: --skip-existing does not take
// it for a finished standard output, and a link to it leads to the file.
TEST_F(Page, AFileNamedDashIsNeverStandardOutput) {
    // The old contents tell afterwards whether the file was touched: the first run must leave
    // them, the run through the link must replace them.
    fixture::writeFile(dir / "-", {'o', 'l', 'd'});
    EXPECT_RUN(runShell(dir.path(), "gray2mono --skip-existing --dpi 300 -f pbm page.png - > o.pbm"), 0);
    EXPECT_TRUE(readText(dir / "o.pbm") == reference);
    EXPECT_EQ(readText(dir / "-"), "old");

    fs::create_symlink("-", dir / "to-dash");
    EXPECT_RUN(runShell(dir.path(), "gray2mono --dpi 300 -f pbm page.png to-dash > o2.pbm"), 0);
    EXPECT_TRUE(readText(dir / "-") == reference);
    // The page went to the file, so nothing may have reached the redirected standard output.
    EXPECT_EQ(readText(dir / "o2.pbm"), "");
    EXPECT_TRUE(fs::is_symlink(dir / "to-dash"));
}

TEST_F(Page, DashMisusesAreCommandLineErrors) {
    struct Case {
        const char* script;
        const char* says;
    };
    // Standard output has no extension to tell the format, whether named \"-\" or /dev/stdout.
    // --stats prints its records there, where they would mix with the page. With -o the arguments
    // are inputs, so \"-\" means standard input, and the message has to say so.
    for (const Case& c : {Case{"gray2mono page.png -", "--format"}, Case{"gray2mono page.png /dev/stdout", "--format"},
                          Case{"gray2mono --stats -f pbm page.png -", "--stats"},
                          Case{"gray2mono -o out page.png -", "standard input"}}) {
        const ShellResult run = runShell(dir.path(), c.script);
        // 2 stands for a command line that is refused, where a conversion that fails gives 1.
        // Nothing may have been written to standard output by then.
        EXPECT_RUN(run, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.script << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.script;
    }
    EXPECT_FALSE(fs::exists(dir / "-"));
}

// ---- full disks ----

TEST_F(Page, AFullDiskIsNamedWithTheFile) {
    // Root gets its own full device: a broken build would replace /dev/full.
    std::string full = "/dev/full";
    // The node is tried only for root; where mknod fails, `full` keeps the system's device. The
    // expected message below is built from the same variable, so it holds in both cases.
    if (geteuid() == 0 && mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) full = "full";
    const ShellResult device = runShell(dir.path(), "gray2mono --dpi 300 -f pbm page.png " + full);
    EXPECT_RUN(device, 1);
    EXPECT_EQ(device.err, "gray2mono: page.png: cannot write " + full + ": No space left on device\n");

    // Skipping here ends the test after the device check has been made; a failure recorded above
    // still counts.
    if (geteuid() != 0) GTEST_SKIP() << "a small file system to fill needs root";
    fs::create_directory(dir / "small");
    if (mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    // A row of 1500 one-bit pixels takes 188 bytes, so the PBM and the uncompressed TIFF need
    // about 282,000 bytes, far more than the 16 KiB of the file system.
    fixture::writeFile(dir / "big.png", pngOf(fixture::grayPicture(1500, 1500)));
    for (const char* name : {"small/a.tif", "small/a.png", "small/a.pbm"}) {
        // Compression could make the bilevel TIFF small enough to fit, and the write would then
        // succeed.
        const std::string extra = std::string(name).find(".tif") != std::string::npos ? " --compression none" : "";
        const ShellResult run = runShell(dir.path(), "gray2mono --dpi 300" + extra + " big.png " + name);
        EXPECT_RUN(run, 1);
        EXPECT_EQ(run.err, "gray2mono: big.png: cannot write " + std::string(name) + ": No space left on device\n");
        EXPECT_FALSE(fs::exists(dir / name));
        // A temporary left behind would also take the space of the next case, so the folder has to
        // be empty after each one.
        EXPECT_TRUE(fs::is_empty(dir / "small")) << name;
    }
    // Must run before `dir` is removed with its contents. The loop therefore uses EXPECT and not
    // ASSERT, which would leave the test with the file system still mounted.
    umount((dir / "small").c_str());
}

// Beyond the file size limit (ulimit -f) a write is an error of that file:
// said with its name, the old output kept, no temporary left.
TEST_F(Page, TheFileSizeLimitIsAWriteErrorThatKeepsTheOldOutput) {
    fixture::writeFile(dir / "big.png", pngOf(fixture::grayPicture(1500, 1500)));
    for (const char* name : {"out.tif", "out.png", "out.pbm", "out.pdf"}) {
        SCOPED_TRACE(name);
        // Contents from an earlier run, which a failed write must leave as they are. They show
        // that the tool does not truncate the output before it has the whole new one.
        fixture::writeFile(dir / name, {'o', 'l', 'd'});
        const std::string extra = std::string(name) == "out.tif" ? " --compression none" : "";
        // The parentheses confine the limit to a subshell. Crossing it raises SIGXFSZ, which by
        // default kills the process; the expected status 1 and \"File too large\" mean that the
        // tool must see a failed write instead.
        const ShellResult run =
            runShell(dir.path(), "(ulimit -f 8; gray2mono --dpi 300" + extra + " big.png " + name + ")");
        EXPECT_RUN(run, 1);
        EXPECT_EQ(run.err, "gray2mono: big.png: cannot write " + std::string(name) + ": File too large\n");
        EXPECT_EQ(readText(dir / name), "old");
        EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    }
}

// ---- folder trees ----

class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        // The two pages have opposite shapes, 80 x 60 and 60 x 80, so the width of an output tells
        // which of the two files named p001.tif it came from.
        const Samples a = fixture::grayPicture(80, 60), b = fixture::grayPicture(60, 80);
        fs::create_directories(dir / "scans/ch1");
        fs::create_directories(dir / "scans/ch2/deep");
        fixture::writeFile(dir / "scans/ch1/p001.tif",
                           fixture::tiff({fixture::tiffPage(a, PHOTOMETRIC_MINISBLACK, 8)}));
        fixture::writeFile(dir / "scans/ch2/p001.tif",
                           fixture::tiff({fixture::tiffPage(b, PHOTOMETRIC_MINISBLACK, 8)}));
        fixture::writeFile(dir / "scans/ch2/deep/p002.png", pngOf(a));
        fixture::writeFile(dir / "scans/notes.txt", {'h', 'i'});
        // Both dot files hold valid images. Their names alone must keep them out of the batch, as
        // their contents would be accepted.
        fixture::writeFile(dir / "scans/.hidden.png", pngOf(a));
        fixture::writeFile(dir / "scans/ch1/.p001.tif.gray2mono-host-1-abcdefgh.tmp", pngOf(a));
    }

    // Gives paths relative to `out`, sorted because directory order is unspecified, with folders
    // left out. Before the first run there is no `out`, and the list is empty.
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        if (!fs::exists(dir / "out")) return names;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
            if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), dir / "out").string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
};

TEST_F(Tree, AFolderIsWalkedAndMirrored) {
    const ShellResult run = runShell(dir.path(), "gray2mono --dpi 300 -q -j 2 -o out scans");
    EXPECT_RUN(run, 0);
    // The inputs' place below `scans` is kept, without `scans` itself. The sort is by bytes, so
    // ch2/deep comes before ch2/p001.tif. The assertion is fatal because the next lines open these
    // files and take their first page.
    ASSERT_EQ(outputs(), (std::vector<std::string>{"ch1/p001.tif", "ch2/deep/p002.tif", "ch2/p001.tif"}));
    EXPECT_EQ(fixture::readTiffOutput(dir / "out/ch1/p001.tif")[0].image.width, 80);
    EXPECT_EQ(fixture::readTiffOutput(dir / "out/ch2/p001.tif")[0].image.width, 60);

    // Messages: the order of the walk, and the file that is not an image
    // named once at the end.
    const ShellResult loud = runShell(dir.path(), "gray2mono --dpi 300 -j 1 -o out2 scans/");
    EXPECT_RUN(loud, 0);
    // The whole text can be compared because -j 1 fixes the order of the lines. The slash after
    // `scans` is not doubled in the names, and the count of files left alone covers notes.txt but
    // neither of the dot files.
    EXPECT_EQ(loud.err,
              "gray2mono: scans/ch1/p001.tif -> out2/ch1/p001.tif (1 page)\n"
              "gray2mono: scans/ch2/deep/p002.png -> out2/ch2/deep/p002.tif (1 page)\n"
              "gray2mono: scans/ch2/p001.tif -> out2/ch2/p001.tif (1 page)\n"
              "gray2mono: 1 file below the input folders left alone, not being images (such as "
              "scans/notes.txt)\n"
              "gray2mono: 3 of 3 files converted\n");
}

// A folder among the inputs of one PDF gives its images in the batch's
// order (names sorted, depth first), the others left alone with a note;
// a file named among the inputs must be an image.
TEST_F(Tree, AFolderGoesIntoOnePdfInNameOrder) {
    // The second round finds the book.pdf of the first inside the folder it reads. Taking it as an
    // input would add pages to the list below or a line to the messages.
    for (int round = 0; round < 2; ++round) {
        // Written into the folder itself, the PDF never becomes its own input.
        const ShellResult run = runShell(dir.path(),
                                         "gray2mono --dpi 300 scans scans/book.pdf && "
                                         "pdfimages -list scans/book.pdf | awk 'NR > 2 {print $4 \"x\" $5}'");
        EXPECT_RUN(run, 0);
        // awk drops the two heading lines of pdfimages and prints columns 4 and 5, the width and
        // height of each image, which identify the pages in their order.
        EXPECT_EQ(run.out, "80x60\n80x60\n60x80\n") << "ch1/p001.tif, ch2/deep/p002.png, ch2/p001.tif";
        EXPECT_EQ(run.err,
                  "gray2mono: 1 file below the input folders left alone, not being images (such as scans/notes.txt)\n");
    }
    // Found in a folder, notes.txt is left alone with a note; named on the command line, it fails
    // the run, and no partial PDF may remain.
    ShellResult run = runShell(dir.path(), "gray2mono --dpi 300 scans/ch1/p001.tif scans/notes.txt book.pdf");
    EXPECT_RUN(run, 1);
    EXPECT_NE(run.err.find("scans/notes.txt: not a "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": leave it out of the inputs"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "book.pdf"));
    fs::create_directory(dir / "empty");
    run = runShell(dir.path(), "gray2mono --dpi 300 empty book.pdf");
    // A folder without images is refused as a command line error, status 2, unlike the file above,
    // which gives 1.
    EXPECT_RUN(run, 2);
    EXPECT_NE(run.err.find("empty holds no images"), std::string::npos) << run.err;
}

TEST_F(Tree, APdfInTheTreeIsAnInput) {
    // A scanned PDF made by the tool itself, under a name that says nothing.
    EXPECT_RUN(runShell(dir.path(), "gray2mono --dpi 300 -q -f pdf scans/ch1/p001.tif - > scans/ch2/bound"), 0);
    const ShellResult run = runShell(dir.path(), "gray2mono --dpi 300 -q -f pdf -o out scans/ch2");
    EXPECT_RUN(run, 0);
    // With no extension, `bound` can only be recognised by its contents. The input folder is
    // scans/ch2, so the paths begin below it and the outputs have no ch2 in them.
    ASSERT_EQ(outputs(), (std::vector<std::string>{"bound.pdf", "deep/p002.pdf", "p001.pdf"}));
}

TEST_F(Tree, TwoRunsWithSkipExistingLoseNoPage) {
    EXPECT_RUN(runShell(dir.path(), "gray2mono --dpi 300 -q -o out scans/ch1"), 0);
    // The README's find | xargs form: a tree passed as a folder.
    EXPECT_RUN(runShell(dir.path(), "gray2mono --dpi 300 -q --skip-existing -o out scans"), 0);
    // The first run, given scans/ch1, wrote p001.tif directly into `out`; the second, given
    // `scans`, wants ch1/p001.tif and ch2/p001.tif. The file at the top must not count as either
    // of them, which makes four outputs.
    EXPECT_EQ(outputs(), (std::vector<std::string>{"ch1/p001.tif", "ch2/deep/p002.tif", "ch2/p001.tif", "p001.tif"}));
    fs::remove_all(dir / "out");
    EXPECT_RUN(runShell(dir.path(),
                        "gray2mono --dpi 300 -q -o out scans && rm out/ch2/p001.tif && "
                        "gray2mono --dpi 300 -q --skip-existing -o out scans"),
               0);
    ASSERT_EQ(outputs(), (std::vector<std::string>{"ch1/p001.tif", "ch2/deep/p002.tif", "ch2/p001.tif"}));
    // Only ch2/p001.tif was removed. Its width of 60 shows that the second run converted the right
    // page and did not take the remaining ch1/p001.tif, 80 wide, for it.
    EXPECT_EQ(fixture::readTiffOutput(dir / "out/ch2/p001.tif")[0].image.width, 60);
}

TEST_F(Tree, InputsSharingAnOutputBothFailInEveryRun) {
    fixture::writeFile(dir / "scans/ch1/p001.png", pngOf(fixture::grayPicture(30, 30)));
    // The later runs use --skip-existing because an output written by either input in an earlier
    // run would look finished there and hide the conflict. Both inputs have to fail each time,
    // with no file left.
    for (const char* extra : {"", " --skip-existing", " --skip-existing"}) {
        const ShellResult run = runShell(dir.path(), std::string("gray2mono --dpi 300 -q -o out scans") + extra);
        EXPECT_RUN(run, 1);
        EXPECT_NE(run.err.find("gray2mono: scans/ch1/p001.png: out/ch1/p001.tif would also be the output of "
                               "scans/ch1/p001.tif"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("gray2mono: scans/ch1/p001.tif: out/ch1/p001.tif would also be the output of "
                               "scans/ch1/p001.png"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(dir / "out/ch1/p001.tif"));
    }
    // The pattern the message suggests keeps them apart.
    EXPECT_RUN(runShell(dir.path(), "gray2mono --dpi 300 -q -o out --name '{name}.{ext}' scans/ch1"), 0);
    // {name} is p001 and {ext} the input's extension, png or tif; the output's own .tif follows,
    // so the two inputs get different names.
    EXPECT_TRUE(fs::exists(dir / "out/p001.png.tif"));
    EXPECT_TRUE(fs::exists(dir / "out/p001.tif.tif"));
}

TEST_F(Tree, LinksToFoldersAreFollowedOnlyWhenAsked) {
    fs::create_directories(dir / "elsewhere");
    fixture::writeFile(dir / "elsewhere/e.pgm", fixture::pnm(fixture::grayPicture(20, 20), 5));
    // Link targets count from the folder of the link: this one reaches `elsewhere` beside `scans`,
    // and `loop` leads from scans/ch1 back to `scans`. A walk that follows links has to notice
    // that cycle in order to end.
    fs::create_directory_symlink("../elsewhere", dir / "scans/linked");
    fs::create_directory_symlink("..", dir / "scans/ch1/loop");
    ShellResult run = runShell(dir.path(), "gray2mono --dpi 300 -q -o out scans");
    EXPECT_RUN(run, 0);
    EXPECT_FALSE(fs::exists(dir / "out/linked/e.tif"));
    run = runShell(dir.path(), "gray2mono --dpi 300 -q --follow-links -o out scans");
    EXPECT_RUN(run, 0);
    EXPECT_TRUE(fs::exists(dir / "out/linked/e.tif"));
    // The output folder inside the tree is not read as input.
    run = runShell(dir.path(), "gray2mono --dpi 300 -q -o scans/bw scans && gray2mono --dpi 300 -o scans/bw scans");
    EXPECT_RUN(run, 0);
    // The second run is made without -q so that it names each input it converts. By then scans/bw
    // holds the outputs of the first run, and none of them may appear as an input or be mirrored
    // into scans/bw/bw.
    EXPECT_EQ(run.err.find("gray2mono: scans/bw/"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "scans/bw/bw"));
}

TEST_F(Tree, StaleTemporariesOfDeadRunsAreSweptAndNothingElse) {
    fs::create_directories(dir / "out/ch1");
    // gethostname need not terminate a name that it cuts. The zeroed array and the size one less
    // keep the last byte zero.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string tag;
    // Keeps letters, digits and hyphens only: a host called lab_2.local becomes lab2local. This
    // has to give the same text that the tool puts into its names, or the stale file would look
    // like one from another host. The cast is needed because isalnum is undefined for negative
    // values.
    for (const char* c = host; *c != 0; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-') tag += *c;
    // A pid that runs no process, and one that does (this test's).
    pid_t dead = 0;
    {
        // The child ends at once, and waitpid collects it. Without that it would stay as a zombie,
        // whose pid still exists, and would not pass for a dead run.
        const pid_t child = fork();
        if (child == 0) _exit(0);
        waitpid(child, nullptr, 0);
        dead = child;
    }
    // The three names differ only in the part that must decide: a pid with no process, the pid of
    // this running test, and a dead pid under another host's name, which says nothing about the
    // processes of that host.
    const std::string stale = ".p001.tif.gray2mono-" + tag + "-" + std::to_string(dead) + "-abcdefgh.tmp";
    const std::string live = ".p001.tif.gray2mono-" + tag + "-" + std::to_string(getpid()) + "-abcdefgh.tmp";
    const std::string otherHost = ".p001.tif.gray2mono-" + tag + "x-" + std::to_string(dead) + "-abcdefgh.tmp";
    // The last three lack the tool's marker in their names, so they must stay even though two of
    // them end in .tmp.
    const std::vector<std::string> kept = {live, otherHost, ".p001.tif.12345678.tmp", ".keep", "notes.tmp"};
    fixture::writeFile(dir / "out/ch1" / stale, {1});
    for (const auto& name : kept) fixture::writeFile(dir / "out/ch1" / name, {1});
    EXPECT_RUN(runShell(dir.path(), "gray2mono --dpi 300 -q --skip-existing -o out scans"), 0);
    EXPECT_FALSE(fs::exists(dir / "out/ch1" / stale));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / "out/ch1" / name)) << name;
}

// ---- names ----

TEST(Names, PlaceholdersInInputNamesAreText) {
    TempDir dir;
    // If the braces of an input's name were taken for a placeholder, this would come out as \"name
    // 1.tif\", which is checked for below.
    fixture::writeFile(dir / "name {page}.png", pngOf(fixture::grayPicture(30, 20)));
    fixture::writeFile(dir / "n{name}.png", pngOf(fixture::grayPicture(30, 20)));
    EXPECT_RUN(runShell(dir.path(), "gray2mono --dpi 300 -q -o out 'name {page}.png' 'n{name}.png'"), 0);
    EXPECT_TRUE(fs::exists(dir / "out/name {page}.tif"));
    EXPECT_TRUE(fs::exists(dir / "out/n{name}.tif"));
    EXPECT_FALSE(fs::exists(dir / "out/name 1.tif"));
    // The placeholders of the pattern are filled in once and the inserted text is not searched
    // again: {name} gives \"name {page}\", the pattern's own {page} gives 1, and the result is
    // \"x-name {page}-1\".
    EXPECT_RUN(runShell(dir.path(), "gray2mono --dpi 300 -q -o out --name 'x-{name}-{page}' 'name {page}.png'"), 0);
    EXPECT_TRUE(fs::exists(dir / "out/x-name {page}-1.tif"));
}

TEST(Names, BatchesOfMultiPageFilesToSinglePageFormats) {
    TempDir dir;
    const Samples gray = fixture::grayPicture(64, 48);
    // Three equal pages are enough, as the test looks at the number and the names of the outputs
    // and not at their pictures.
    std::vector<fixture::TiffPage> pages(3, fixture::tiffPage(gray, PHOTOMETRIC_MINISBLACK, 8));
    fixture::writeFile(dir / "book.tif", fixture::tiff(pages));
    // The hint names what a batch can do, and doing it works.
    const ShellResult refused = runShell(dir.path(), "gray2mono --dpi 300 -q -o out -f png book.tif");
    EXPECT_RUN(refused, 1);
    EXPECT_EQ(refused.err,
              "gray2mono: book.tif: 3 pages do not fit one png file: write TIFF or PDF, or give every page "
              "its own file with --name '{name}-{page}'\n");
    EXPECT_RUN(runShell(dir.path(), "gray2mono --dpi 300 -q -o out -f png --name '{name}-{page}' book.tif"), 0);
    for (int page = 1; page <= 3; ++page) EXPECT_TRUE(fs::exists(dir / ("out/book-" + std::to_string(page) + ".png")));
    // A slash in the pattern makes a folder for each book: page 3 becomes out/book/3.pbm.
    EXPECT_RUN(runShell(dir.path(), "gray2mono --dpi 300 -q -o out -f pbm --name '{name}/{page}' book.tif"), 0);
    EXPECT_TRUE(fs::exists(dir / "out/book/3.pbm"));
    // An empty pattern, an unknown placeholder, a path that climbs out of the output folder and an
    // absolute path: each is refused as a command line error that names the option.
    for (const char* pattern : {"", "{nam}", "../{name}", "/abs/{name}"}) {
        const ShellResult bad = runShell(dir.path(), std::string("gray2mono -o out --name '") + pattern + "' book.tif");
        EXPECT_RUN(bad, 2);
        EXPECT_NE(bad.err.find("--name"), std::string::npos) << bad.err;
    }
}

// ---- --stats as JSON ----

TEST(Stats, EveryRecordIsUtf8JsonWhateverTheFileName) {
    TempDir dir;
    // A byte that is not UTF-8 by itself, valid UTF-8, and sequences that strict UTF-8 rejects. A
    // hex escape takes in all hex digits that follow it, so the character after each one here must
    // not be such a digit.
    const std::string latin1 = "caf\xe9.png", utf8 = "caf\xc3\xa9-\xe2\x82\xac.png", broken = "x\xed\xa0\x80\xf5.png";
    for (const auto& name : {latin1, utf8, broken}) fixture::writeFile(dir / name, pngOf(fixture::grayPicture(40, 30)));
    // -j 1 makes the records come in the order of the arguments, which the final comparison relies
    // on.
    const ShellResult run = runShell(
        dir.path(), "gray2mono --dpi 300 -q --stats -j 1 -o out '" + latin1 + "' '" + utf8 + "' '" + broken + "'");
    EXPECT_RUN(run, 0);
    fixture::writeFile(dir / "records.jsonl", Bytes(run.out.begin(), run.out.end()));
    // Python reads every line as JSON from strict UTF-8, and the escaped
    // bytes come back with os.fsencode.
    const ShellResult check = runShell(dir.path(),
                                       "python3 -c 'import json, os, sys\n"
                                       "names = [os.fsencode(json.loads(l)[\"file\"]) for l in open(\"records.jsonl\", "
                                       "encoding=\"utf-8\", errors=\"strict\")]\n"
                                       "sys.stdout.buffer.write(b\"|\".join(names))'");
    EXPECT_RUN(check, 0);
    EXPECT_EQ(check.out, latin1 + "|" + utf8 + "|" + broken);
}

// ---- signals, kills and resumes ----

class Slow : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder below `dir`, so that the message file which Child puts beside its working
        // folder still lands inside the temporary folder and outside the one being checked.
        fs::create_directory(work);
        // Several seconds of region stage even on a fast machine, so that
        // every signal arrives while a page is in progress.
        fixture::writeFile(work / "slow.pgm", slowPage(8000));
        fixture::writeFile(work / "slow2.pgm", slowPage(8000));
    }

    // Must stay before `work`: members are initialised in the order of their declaration, and
    // `work` is made from `dir`.
    TempDir dir;
    fs::path work = dir / "work";
};

TEST_F(Slow, EachSignalEndsTheRunPromptlyWithItsStatus) {
    struct Case {
        int signal;
        int times;
        std::vector<std::string> args;
    };
    // Single outputs and batches, with and without -q. Where `times` is 2, the second signal comes
    // 50 ms after the first, while the tool may still be cleaning up, and must change neither the
    // status nor what is left behind.
    const std::vector<Case> cases = {
        {SIGTERM, 1, {"--dpi", "1200", "slow.pgm", "out.tif"}},
        {SIGHUP, 1, {"--dpi", "1200", "-q", "slow.pgm", "out.tif"}},
        {SIGINT, 2, {"--dpi", "1200", "slow.pgm", "out.pbm"}},
        {SIGHUP, 1, {"--dpi", "1200", "-j", "2", "-o", "out", "slow.pgm", "slow2.pgm"}},
        {SIGTERM, 2, {"--dpi", "1200", "-j", "2", "-o", "out", "--name", "{name}-{page}", "slow.pgm", "slow2.pgm"}},
    };
    for (const Case& c : cases) {
        Child child(work, c.args);
        // Gives the tool time to start and set up its signal handling. A signal that came sooner
        // would kill it with the same status but without the message checked below.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto sent = std::chrono::steady_clock::now();
        for (int i = 0; i < c.times; ++i) {
            child.signal(c.signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // SIGHUP gives 129, SIGINT 130 and SIGTERM 143. The status alone does not tell a handled
        // signal from death by it; the message and the absence of temporaries do.
        EXPECT_EQ(child.wait(3.0), 128 + c.signal) << strsignal(c.signal) << ": " << child.err();
        // A single output says it alone, a batch in its summary.
        const char* name = c.signal == SIGTERM ? "SIGTERM" : c.signal == SIGINT ? "SIGINT" : "SIGHUP";
        EXPECT_NE(child.err().find(std::string("stopped by ") + name), std::string::npos) << child.err();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 3.0);
        EXPECT_EQ(temporaries(work), std::vector<std::string>{}) << strsignal(c.signal);
        EXPECT_FALSE(fs::exists(work / "out.tif"));
        EXPECT_FALSE(fs::exists(work / "out.pbm"));
        // A batch may be stopped before or after it creates the folder, so either state is
        // accepted as long as no output is in it.
        EXPECT_TRUE(!fs::exists(work / "out") || fs::is_empty(work / "out"));
    }
}

TEST_F(Slow, ASignalIgnoredAtTheStartStaysIgnored) {
    Child child(work, {"--dpi", "1200", "slow.pgm", "out.tif"}, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.signal(SIGHUP);
    // -1 is the wanted result: the tool is still running half a second after the signal. This
    // needs a page that takes clearly longer than the 0.8 s passed by then.
    EXPECT_EQ(child.wait(0.5), -1) << "nohup's SIGHUP ended the run";
    // Shows that only the signal ignored at the start is ignored, and ends the run without waiting
    // for the page.
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(3.0), 128 + SIGTERM) << child.err();
}

TEST(Kill, AKilledBatchResumesToEveryOutputAndNoTemporary) {
    TempDir dir;
    const fs::path scans = dir / "scans";
    fs::create_directories(scans);
    // The slow pages sort before the small ones, so with four jobs they can occupy two while the
    // others work through the c files. The kill then finds finished outputs and pages in progress
    // side by side.
    fixture::writeFile(scans / "a-slow.pgm", slowPage(6000));
    fixture::writeFile(scans / "b-slow.pgm", slowPage(6000));
    for (int i = 0; i < 6; ++i)
        fixture::writeFile(scans / ("c" + std::to_string(i) + ".png"), pngOf(fixture::grayPicture(90, 70)));
    {
        Child child(dir.path(), {"--dpi", "1200", "-q", "-j", "4", "-o", "out", "scans"});
        // The result is not used: should c5.tif take longer than 5 s, the kill comes anyway, and
        // the resumed run has more left to do.
        waitFor([&] { return fs::exists(dir / "out/c5.tif"); }, 5.0);
        // SIGKILL cannot be caught, so the tool gets no chance to clean up after itself.
        child.signal(SIGKILL);
        EXPECT_EQ(child.wait(5.0), 128 + SIGKILL);
    }
    EXPECT_FALSE(fs::exists(dir / "out/a-slow.tif"));
    // Checked before the second run, which could sweep leftovers: the killed run itself must leave
    // no temporary under such a name.
    EXPECT_EQ(temporaries(dir / "out"), std::vector<std::string>{});
    const ShellResult resume = runShell(dir.path(), "gray2mono --dpi 1200 -q -j 4 --skip-existing -o out scans");
    EXPECT_RUN(resume, 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // An exact list, so a missing page and an extra file both fail.
    EXPECT_EQ(names, (std::vector<std::string>{"a-slow.tif", "b-slow.tif", "c0.tif", "c1.tif", "c2.tif", "c3.tif",
                                               "c4.tif", "c5.tif"}));
}

// ---- the command line ----

TEST(CommandLine, JobsDefaultToTheCpusThisProcessMayUse) {
    TempDir dir;
    // taskset leaves the process CPU 0 only, so the help must say 1 however many CPUs the machine
    // has. It is given the variable because it cannot run a shell function.
    const ShellResult one = runShell(dir.path(), "taskset -c 0 \"$GRAY2MONO\" --help");
    EXPECT_RUN(one, 0);
    EXPECT_NE(one.out.find("the CPUs this process may use, here 1)"), std::string::npos) << one.out;
}

TEST(CommandLine, MessagesNameTheRealProblem) {
    TempDir dir;
    fixture::writeFile(dir / "a.pgm", fixture::pnm(fixture::grayPicture(16, 16), 5));
    fs::create_directory(dir / "folder");
    struct Case {
        const char* script;
        const char* message;
    };
    // The messages are compared whole, so a change of wording in the tool has to be made here too.
    // Each one ends by pointing to --help.
    for (const Case& c : {
             Case{"gray2mono --dpi abc a.pgm b.pbm",
                  "gray2mono: --dpi: 'abc' is not a whole number (see gray2mono --help)\n"},
             Case{"gray2mono -Z", "gray2mono: unknown option -Z (see gray2mono --help)\n"},
             Case{"gray2mono -o d", "gray2mono: -o d: no input files or folders (see gray2mono --help)\n"},
             Case{"gray2mono",
                  "gray2mono: no files given: expected IN OUT, IN... OUT.pdf, or -o DIR FILE... for a batch (see "
                  "gray2mono --help)\n"},
             Case{"gray2mono a.pgm folder",
                  "gray2mono: folder is a folder: name the output file, or convert into the "
                  "folder with -o folder a.pgm (see gray2mono --help)\n"},
         }) {
        const ShellResult run = runShell(dir.path(), c.script);
        EXPECT_RUN(run, 2);
        EXPECT_EQ(run.err, c.message) << c.script;
    }
    const ShellResult help = runShell(dir.path(), "gray2mono --help");
    EXPECT_RUN(help, 0);
    std::size_t usages = 0;
    // Counts the occurrences by searching on from one character past the last hit. The usage line
    // has to appear once, not repeated.
    for (std::size_t at = help.out.find("gray2mono [options] IN OUT"); at != std::string::npos;
         at = help.out.find("gray2mono [options] IN OUT", at + 1))
        ++usages;
    EXPECT_EQ(usages, 1u) << help.out;
}

// A stored resolution giving a page over 20 in or under 2 in on a side is
// said once per file (the region stage's millimetre bounds follow it), and
// still used.
TEST(CommandLine, AnImplausiblePageSizeIsSaidOncePerFile) {
    TempDir dir;
    // 1500 pixels at 72 dpi are 20.8 in, just over the limit of 20, and 2000 are 27.8. The stamp
    // is 120 / 300 = 0.4 in by 90 / 150 = 0.6 in, which also shows that each direction uses its
    // own resolution. The letter, 8.5 x 11 in, lies between the limits and must draw no message.
    fixture::TiffPage photo = fixture::tiffPage(fixture::grayPicture(1500, 2000), PHOTOMETRIC_MINISBLACK, 8);
    photo.hasResolution = true;
    photo.xResolution = photo.yResolution = 72;
    fixture::TiffPage stamp = fixture::tiffPage(fixture::grayPicture(120, 90), PHOTOMETRIC_MINISBLACK, 8);
    stamp.hasResolution = true;
    stamp.xResolution = 300;
    stamp.yResolution = 150;
    fixture::TiffPage letter = fixture::tiffPage(fixture::grayPicture(850, 1100), PHOTOMETRIC_MINISBLACK, 8);
    letter.hasResolution = true;
    letter.xResolution = letter.yResolution = 100;
    // Two pages with the same resolution in one file, so a message for each page would show up as
    // a third line.
    fixture::writeFile(dir / "photo.tif", fixture::tiff({photo, photo}));
    fixture::writeFile(dir / "stamp.tif", fixture::tiff({stamp}));
    fixture::writeFile(dir / "letter.tif", fixture::tiff({letter}));
    const ShellResult run = runShell(dir.path(), "gray2mono -j 2 --stats photo.tif stamp.tif letter.tif book.pdf");
    EXPECT_RUN(run, 0);
    // The pages convert side by side: the lines in either order, each once.
    const auto lines = run.errLines();
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "gray2mono: photo.tif: 72 dpi gives a 20.8 x 27.8 in page; give --dpi"),
        lines.end())
        << run.err;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "gray2mono: stamp.tif: 300 x 150 dpi gives a 0.4 x 0.6 in page; give --dpi"),
              lines.end())
        << run.err;
    EXPECT_NE(run.out.find("\"xResolution\": 72, \"yResolution\": 72"), std::string::npos) << run.out;
    // At 300 dpi the stamp is still only 0.4 x 0.3 in, so the silence shows that a resolution
    // given by the user is not questioned.
    const ShellResult given = runShell(dir.path(), "gray2mono --dpi 300 photo.tif stamp.tif letter.tif book.pdf");
    EXPECT_RUN(given, 0);
    EXPECT_EQ(given.err, "");
}

TEST(CommandLine, NoResolutionIsSaidOncePerBatch) {
    TempDir dir;
    for (const char* name : {"a.pgm", "b.pgm", "c.pgm"})
        fixture::writeFile(dir / name, fixture::pnm(fixture::grayPicture(16, 16), 5));
    const ShellResult run = runShell(dir.path(), "gray2mono -j 1 -o out a.pgm b.pgm c.pgm");
    EXPECT_RUN(run, 0);
    // The three conversions come in order because of -j 1, and the missing resolution is told once
    // for all of them, after the last page, with the first file as the example.
    EXPECT_EQ(run.err,
              "gray2mono: a.pgm -> out/a.tif (1 page)\n"
              "gray2mono: b.pgm -> out/b.tif (1 page)\n"
              "gray2mono: c.pgm -> out/c.tif (1 page)\n"
              "gray2mono: 3 files with no resolution (such as a.pgm) converted at 300 dpi (--dpi sets it)\n"
              "gray2mono: 3 of 3 files converted\n");
    // On a terminal (util-linux's script gives one), the progress line is
    // redrawn in place until the end: no line break before the summary. A
    // sandbox may have no pseudo-terminals (a chroot without /dev/pts).
    const ShellResult terminal = runShell(dir.path(),
                                          "command -v script >/dev/null || exit 77; "
                                          "script -qec true /dev/null >/dev/null 2>&1 || exit 78; "
                                          "script -qec \"$GRAY2MONO -j 1 -o tty a.pgm b.pgm c.pgm\" /dev/null");
    // 77 and 78 are the script's own codes for a missing script command and for one that cannot
    // open a terminal. Telling them apart gives the skip its reason and keeps both from counting
    // as failures of the tool.
    if (terminal.status == 77) GTEST_SKIP() << "no script(1) to give a terminal";
    if (terminal.status == 78) GTEST_SKIP() << "script(1) cannot make a pseudo-terminal here (no /dev/pts?)";
    EXPECT_RUN(terminal, 0);
    const std::size_t notice = terminal.out.find("gray2mono: 3 files with no resolution");
    ASSERT_NE(notice, std::string::npos) << terminal.out;
    // The first line break in the whole output has to be the one that ends the notice. One printed
    // earlier, by a progress line that was not redrawn in place, would make the first search stop
    // sooner.
    EXPECT_EQ(terminal.out.find('\n'), terminal.out.find('\n', notice)) << terminal.out;
    EXPECT_NE(terminal.out.find("3/3 files"), std::string::npos) << terminal.out;
    // Searches on from the end of the notice, so that saying it a second time is caught.
    EXPECT_EQ(terminal.out.find("no resolution", terminal.out.find('\n', notice)), std::string::npos) << terminal.out;
}

}  // namespace
