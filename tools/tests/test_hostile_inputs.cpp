// gray2mono against hostile files, run as a child process whose time and
// peak resident size are measured: damaged TIFF directory chains fail the
// file and publish nothing; tiny files whose headers promise huge pages fail
// fast and small, alone and eight at a time; a huge valid page still
// converts within its declared need; many pages take linear time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Samples;
using fixture::TempDir;

// Held in 64 bits so that products such as 1024 * kMB and sums with page sizes compare directly
// with `peakBytes`.
constexpr std::uint64_t kMB = std::uint64_t{1} << 20;

#if defined(TMW_SANITIZED_BUILD)
// Sanitized builds run slower and take more memory, so EXPECT_WITHIN checks nothing there. The
// child still runs, and its exit status, messages and output files are still checked.
constexpr bool kMeasured = false;
#else
constexpr bool kMeasured = true;
#endif

// Time and peak resident size bounds, checked in plain builds only.
#define EXPECT_WITHIN(value, bound) \
    if (!kMeasured) {               \
    } else                          \
        EXPECT_LT(value, bound)

struct Measured {
    // A status of 127 means that the child never got as far as gray2mono: entering the folder,
    // opening its files or the exec failed.
    int status = -1;  // exit status; -1 when killed (by the time limit or a signal)
    // Wall time from just before the fork until the child is reaped, so process start and up to
    // one polling interval are included.
    double seconds = 0;
    std::uint64_t peakBytes = 0;  // the child's peak resident size
    std::string err;
};

// Writes a child's standard input through a pipe; returns when done or
// when the child closed its end.
using StdinFeed = std::function<void(int fd)>;

// Runs gray2mono in `folder`, killing it after `limitSeconds`. Standard
// input is /dev/null, or a pipe that `feed` writes.
// `openFiles`, when not 0, sets the child's limit of open files (soft and
// hard, as the shell's ulimit -n does).
Measured runMeasured(const fs::path& folder, const std::vector<std::string>& args, double limitSeconds = 60,
                     const StdinFeed& feed = nullptr, rlim_t openFiles = 0) {
    const fs::path errPath = folder / ".stderr";
    int pipeEnds[2] = {-1, -1};
    if (feed && pipe(pipeEnds) != 0) return Measured{};
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        if (openFiles > 0) {
            const struct rlimit limit = {openFiles, openFiles};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
        }
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (err < 0 || null < 0) _exit(127);
        dup2(feed ? pipeEnds[0] : null, 0);
        if (feed) {
            close(pipeEnds[0]);
            close(pipeEnds[1]);
        }
        dup2(null, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(GRAY2MONO_PATH));
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(GRAY2MONO_PATH, argv.data());
        _exit(127);
    }
    std::thread feeder;
    if (feed) {
        close(pipeEnds[0]);
        signal(SIGPIPE, SIG_IGN);  // the child may stop reading early
        feeder = std::thread([&feed, fd = pipeEnds[1]] {
            feed(fd);
            close(fd);
        });
    }
    Measured result;
    int status = 0;
    struct rusage usage {};
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) break;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > limitSeconds) {
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (feeder.joinable()) feeder.join();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.peakBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
    const Bytes err = fixture::readFile(errPath);
    result.err.assign(err.begin(), err.end());
    fs::remove(errPath);
    return result;
}

// ---- hand-made TIFF files, for exact control of the directory chain ----

struct RawPage {
    // The size written to the directory is independent of `data`: nothing checks that the strip
    // holds width x height samples. The LZW bomb below relies on this to promise a huge page with
    // eight stored bytes.
    std::uint32_t width = 1, height = 1;
    std::uint16_t compression = 1;
    Bytes data;  // the one strip as stored
};

// Little-endian TIFF, each page's strip followed by its directory. The
// offset of every directory is returned in `directories`.
Bytes rawTiff(const std::vector<RawPage>& pages, std::vector<std::uint32_t>* directories = nullptr) {
    // The eight-byte header: byte order mark, the number 42 and four bytes for the offset of the
    // first directory, which stay zero until the first page patches them.
    Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&out](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    auto patch32 = [&out](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // It starts at the header's offset field and later moves to the last four bytes of each
    // directory, so the first page needs no special case. With no pages the header keeps a zero
    // offset.
    std::size_t link = 4;  // where the offset of the next directory goes
    for (const RawPage& page : pages) {
        const auto dataAt = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), page.data.begin(), page.data.end());
        // TIFF directories begin on an even offset. A one-byte strip at offset 8 ends at 9, is
        // padded to 10, and its directory starts there; the strip's byte count in tag 279 leaves
        // the padding out.
        if (out.size() % 2 != 0) out.push_back(0);
        const auto ifd = static_cast<std::uint32_t>(out.size());
        if (directories != nullptr) directories->push_back(ifd);
        patch32(link, ifd);
        // Each row is tag, type and value, with type 3 for 16-bit and type 4 for 32-bit values.
        // The tags have to stay in ascending order, and their number has to match the 9 written
        // before them.
        const std::uint32_t entries[][3] = {{256, 4, page.width},
                                            {257, 4, page.height},
                                            {258, 3, 8},
                                            {259, 3, page.compression},
                                            {262, 3, 1},
                                            {273, 4, dataAt},
                                            {277, 3, 1},
                                            {278, 4, page.height},
                                            {279, 4, static_cast<std::uint32_t>(page.data.size())}};
        put16(9);
        for (const auto& e : entries) {
            put16(e[0]);
            put16(e[1]);
            put32(1);
            // The value field is always four bytes wide. A 16-bit value takes the first two in a
            // little-endian file, and zeros fill the rest so that the next entry starts in its
            // place.
            if (e[1] == 3) {
                put16(e[2]);
                put16(0);
            } else {
                put32(e[2]);
            }
        }
        link = out.size();
        // Zero ends the chain unless another page patches it. For the last page these are the
        // final four bytes of the file, which the loop cases overwrite.
        put32(0);
    }
    return out;
}

std::vector<RawPage> threeGrayPages() {
    std::vector<RawPage> pages(3);
    for (int i = 0; i < 3; ++i) {
        pages[i].width = pages[i].height = 64;
        // The pages are flat grays of 40, 100 and 160, each 4096 bytes long. With a 114-byte
        // directory behind each strip, the whole file is 8 + 3 * 4210 = 12638 bytes, with
        // directories at 4104, 8314 and 12524.
        pages[i].data.assign(64 * 64, static_cast<std::uint8_t>(60 * i + 40));
    }
    return pages;
}

TEST(DirectoryChain, DamageFailsTheFileAndPublishesNothing) {
    std::vector<std::uint32_t> directories;
    const Bytes whole = rawTiff(threeGrayPages(), &directories);
    Bytes selfLoop = whole;
    Bytes backLoop = whole;
    // The last directory's next offset (its last four bytes) pointing at
    // itself, or back at the first directory.
    for (int i = 0; i < 4; ++i) {
        selfLoop[whole.size() - 4 + i] = static_cast<std::uint8_t>(directories[2] >> (8 * i));
        backLoop[whole.size() - 4 + i] = static_cast<std::uint8_t>(directories[0] >> (8 * i));
    }
    struct Case {
        const char* name;
        Bytes file;
        const char* page;  // the page whose directory is damaged
    };
    // Half of 12638 bytes is 6319, inside the second strip, so the directory at 8314 is gone; 95 %
    // is 12006, inside the third strip, so the one at 12524 is gone. The loops leave three good
    // pages and damage the link to a fourth.
    const std::vector<Case> cases = {
        {"cut at 50 %", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)), "page 2"},
        {"cut at 95 %", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 95 / 100)),
         "page 3"},
        {"loop onto itself", selfLoop, "page 4"},
        {"loop back to the first", backLoop, "page 4"},
    };
    TempDir dir;
    fixture::writeFile(dir / "whole.tif", whole);
    // The undamaged file has to convert first; otherwise the failures below could come from the
    // hand-made format rather than from the damage.
    ASSERT_EQ(runMeasured(dir.path(), {"whole.tif", "whole-out.tif", "-q"}).status, 0);
    EXPECT_EQ(fixture::readTiffOutput(dir / "whole-out.tif").size(), 3u);
    for (const Case& c : cases) {
        fixture::writeFile(dir / "damaged.tif", c.file);
        const Measured run = runMeasured(dir.path(), {"damaged.tif", "out.tif", "-q"});
        // A reader that followed a loop forever would be killed after 60 seconds and show -1 here,
        // which is told apart from the orderly failure with status 1.
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(std::string("damaged.tif: ") + c.page + ": directory damaged: "), std::string::npos)
            << c.name << ": " << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.tif")) << c.name;
    }
    // In a batch, the damaged file fails and its output never appears, so
    // that --skip-existing would come back to it.
    fixture::writeFile(dir / "damaged.tif", cases[0].file);
    const Measured batch = runMeasured(dir.path(), {"-q", "-o", "out", "whole.tif", "damaged.tif"});
    // One failed file is enough for exit status 1, although the other file of the batch was
    // converted.
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "whole.tif"));
    EXPECT_FALSE(fs::exists(dir / "out" / "damaged.tif"));
}

TEST(DirectoryChain, PagesAreReadInOneForwardPass) {
    // 20,000 one-pixel pages: walking the chain from the start for every
    // page takes minutes; one pass takes well under a second.
    std::vector<RawPage> pages(20000);
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i].data = {static_cast<std::uint8_t>(i % 256)};
    TempDir dir;
    fixture::writeFile(dir / "many.tif", rawTiff(pages));
    // The 30-second limit catches a reader that rescans the chain even in sanitized builds, where
    // the tighter bound on the time is skipped: the killed child has status -1.
    const Measured run = runMeasured(dir.path(), {"many.tif", "out.tif", "-q", "--dpi", "300"}, 30);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_WITHIN(run.seconds, 10.0);
    const auto output = fixture::readTiffOutput(dir / "out.tif");
    ASSERT_EQ(output.size(), pages.size());
    // Output page numbers count from 0, so the last of 20,000 pages is 19999.
    EXPECT_EQ(output.back().pageNumber, 19999);
}

// ---- JBIG strips whose own header lies ----

// A 1-bit JBIG TIFF of one strip, `width` x `height`. With `bie` empty the
// strip is libtiff's own encoding of a pattern; otherwise `bie` is stored
// as the strip, bit-reversed when `fillOrder` is MSB2LSB (libtiff's JBIG
// codec stores its data LSB-first then).
void writeJbigTiff(const fs::path& path, std::uint32_t width, std::uint32_t height, std::uint16_t fillOrder,
                   Bytes bie = {}) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JBIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, fillOrder);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (bie.empty()) {
        Bytes rows((width + 7) / 8 * height);
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i * 37 % 251);
        EXPECT_GT(TIFFWriteEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size())), 0);
    } else {
        if (fillOrder == FILLORDER_MSB2LSB) TIFFReverseBits(bie.data(), static_cast<tmsize_t>(bie.size()));
        EXPECT_GT(TIFFWriteRawStrip(tif, 0, bie.data(), static_cast<tmsize_t>(bie.size())), 0);
    }
    TIFFClose(tif);
}

// A JBIG header (BIH): DL 0, D 0, one plane, XD x YD, L0 = 128 lines a
// stripe, no adaptive template, order 3, options TPGDON (and VLENGTH when
// asked), then `tail` as the coded data.
Bytes jbigHeader(std::uint32_t xd, std::uint32_t yd, const Bytes& tail = {0x00, 0x12, 0x34, 0xFF, 0x02},
                 std::uint8_t options = 0x08) {
    Bytes bie = {0, 0, 1, 0};
    for (const std::uint32_t v : {xd, yd, 128u}) {
        for (int shift = 24; shift >= 0; shift -= 8) bie.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    bie.insert(bie.end(), {0, 0, 3, options});
    bie.insert(bie.end(), tail.begin(), tail.end());
    return bie;
}

TEST(JbigHeader, ALyingHeaderFailsItsFileAndTheBatchGoesOn) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint32_t width, height;
        std::uint16_t fillOrder;
        Bytes bie;
        const char* claim;
    };
    // A NEWLEN marker segment after the first coded data raises the height
    // libjbig allocates for, whatever the header says.
    const Bytes newLength = {0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0x05, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
    const std::vector<Case> cases = {
        {"rows.tif", 1728, 2200, FILLORDER_MSB2LSB, jbigHeader(1728, 0x7FFFFFFF), "1728 x 2147483647 pixels"},
        {"rows-lsb.tif", 1728, 2200, FILLORDER_LSB2MSB, jbigHeader(1728, 0x7FFFFFFF), "1728 x 2147483647 pixels"},
        {"wide.tif", 64, 16, FILLORDER_MSB2LSB, jbigHeader(50000000, 16), "50000000 x 16 pixels"},
        {"newlen.tif", 1728, 100, FILLORDER_MSB2LSB, jbigHeader(1728, 100, newLength, 0x08 | 0x20),
         "1728 x 2147483647 pixels"},
    };
    std::vector<std::string> args = {"-j", "4", "-o", "out", "--max-memory", "100M"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = "good" + std::to_string(i) + ".tif";
        writeJbigTiff(dir / name, 200 + 8 * i, 120, i % 2 == 0 ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB);
        args.push_back(name);
    }
    for (const Case& c : cases) {
        writeJbigTiff(dir / c.name, c.width, c.height, c.fillOrder, c.bie);
        args.push_back(c.name);
    }
    const Measured batch = runMeasured(dir.path(), args, 30);
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_WITHIN(batch.seconds, 2.0);
    EXPECT_WITHIN(batch.peakBytes, 256 * kMB);
    for (int i = 0; i < 6; ++i) {
        const auto pages = fixture::readTiffOutput(dir / "out" / ("good" + std::to_string(i) + ".tif"));
        ASSERT_EQ(pages.size(), 1u) << batch.err;
        EXPECT_EQ(pages[0].image.width, 200 + 8 * i);
    }
    for (const Case& c : cases) {
        EXPECT_NE(batch.err.find(std::string(c.name) + ": TIFF: JBIG: the header claims " + c.claim), std::string::npos)
            << c.name << ": " << batch.err;
        EXPECT_FALSE(fs::exists(dir / "out" / c.name)) << c.name;
    }
    EXPECT_NE(batch.err.find("6 of 10 files converted, 4 failed"), std::string::npos) << batch.err;
}

// ---- the limit of open files ----

// 2,000 small files at -j 1024 under a limit of 1024 open files: the jobs
// are fewer than asked, said once, and every file converts.
TEST(OpenFiles, JobsAreSizedToTheLimit) {
    TempDir dir;
    const Bytes page = fixture::pnm(fixture::grayPicture(8, 8), 5);
    std::vector<std::string> args = {"-j", "1024", "--dpi", "300", "-f", "pbm", "-o", "out", "in"};
    fs::create_directory(dir / "in");
    for (int i = 0; i < 2000; ++i) fixture::writeFile(dir / "in" / ("p" + std::to_string(i) + ".pgm"), page);
    const Measured run = runMeasured(dir.path(), args, 60, nullptr, 1024);
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
    const std::string note =
        "gray2mono: -j 1024 lowered to 252: each job may hold 4 files open, and the limit of open files (ulimit -n) "
        "is 1024\n";
    EXPECT_EQ(run.err.find(note), 0u) << run.err.substr(0, 2000);
    EXPECT_EQ(run.err.find(note, 1), std::string::npos);
    EXPECT_NE(run.err.find("2000 of 2000 files converted"), std::string::npos) << run.err.substr(run.err.size() - 500);
    std::size_t outputs = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out")) outputs += entry.path().extension() == ".pbm";
    EXPECT_EQ(outputs, 2000u);
}

// ---- file names in messages ----

// Names reach standard error quoted as the shell would read them back: a
// newline cannot split a message, an escape sequence cannot act on the
// terminal, and every line is one whole message.
TEST(Messages, FileNamesAreQuoted) {
    TempDir dir;
    const Bytes page = fixture::pnm(fixture::grayPicture(8, 8), 5);
    fs::create_directory(dir / "in");
    const std::string truncated = "P5\n8 8\n255\n";
    fixture::writeFile(dir / "in" / "bad\nname.pgm", Bytes(truncated.begin(), truncated.end()));
    fixture::writeFile(dir / "in" / "\033[31mred.pgm", page);
    fixture::writeFile(dir / "in" / "it's.pgm", page);
    fixture::writeFile(dir / "in" / "plain.pgm", page);
    const Measured run = runMeasured(dir.path(), {"--dpi", "300", "-f", "pbm", "-o", "out", "in"});
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.err.substr(at, end - at));
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("gray2mono: ", 0), 0u) << line;
    EXPECT_EQ(run.err.find('\033'), std::string::npos) << run.err;
    const std::vector<std::string> expected = {
        "gray2mono: 'in/bad'$'\\n''name.pgm': file is truncated: a 8 x 8 raster needs 64 bytes, the file holds 0",
        "gray2mono: 'in/'$'\\033''[31mred.pgm' -> 'out/'$'\\033''[31mred.pbm' (1 page)",
        "gray2mono: \"in/it's.pgm\" -> \"out/it's.pbm\" (1 page)",
        "gray2mono: in/plain.pgm -> out/plain.pbm (1 page)",
    };
    for (const std::string& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << run.err;
}

// ---- tiny files promising huge pages ----

struct Bomb {
    const char* name;
    Bytes file;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<Bomb> bombs() {
    // The forged side of 31622 gives 999,950,884 pixels, just under the readers' default limit of
    // 1,000,000,000. The refusals therefore can't come from the pixel limit and have to rest on
    // the data or the memory need.
    const Samples small = fixture::grayPicture(16, 16);
    fixture::PngEncoding interlaced = fixture::pngEncoding(PNG_COLOR_TYPE_RGB_ALPHA, 16);
    interlaced.interlaced = true;
    fixture::JpegEncoding progressive;
    progressive.progressive = true;
    Bytes pbm = text("P4\n31622 31622\n");
    // The header takes 15 bytes, which leaves 101 bytes of raster. At 3953 bytes a row, the
    // promised page would need 125,001,766.
    pbm.resize(116, 0);
    Bytes pgm = text("P5\n31622 31622\n255\n");
    // After a 19-byte header, 100 samples remain of the 999,950,884 promised.
    pgm.resize(119, 0x80);
    RawPage lzw;
    lzw.width = lzw.height = 31622;
    lzw.compression = 5;
    lzw.data = {0x80, 0x00, 0x20, 0x30, 0x38, 0x1C, 0x0E, 0x07};  // a few codes, then nothing
    // The order matters: ShortFilesAreRefusedFromTheirHeaders picks entries 2, 3 and 4 by
    // position.
    return {
        {"PNG gray",
         fixture::withPngSize(fixture::png(small, fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)), 31622, 31622)},
        {"PNG interlaced RGBA 16-bit",
         fixture::withPngSize(fixture::png(fixture::expand(small, 4, 255, 257), interlaced), 31622, 31622)},
        {"PBM", pbm},
        {"PGM", pgm},
        {"TIFF uncompressed", fixture::tiffHeaderOnly(31622, 31622)},
        {"TIFF LZW", rawTiff({lzw})},
        {"JPEG baseline", fixture::withJpegSize(fixture::jpeg(small, {}), 30000, 30000)},
        {"JPEG progressive", fixture::withJpegSize(fixture::jpeg(small, progressive), 30000, 30000)},
    };
}

TEST(Bombs, EachFailsFastAndSmall) {
    TempDir dir;
    for (const Bomb& bomb : bombs()) {
        fixture::writeFile(dir / "bomb", bomb.file);
        const Measured run = runMeasured(dir.path(), {"bomb", "out.pbm", "--dpi", "300"}, 20);
        EXPECT_EQ(run.status, 1) << bomb.name << ": " << run.err;
        // The text streamed after the macro binds to the EXPECT_LT in its else branch, so the name
        // is printed when a plain build misses the bound.
        EXPECT_WITHIN(run.seconds, 2.0) << bomb.name;
        // A gray page of the promised size would take over 900 million bytes unpacked, so a peak
        // below 256 MB shows that no such page was filled. Resident size counts pages touched, not
        // address space merely reserved.
        EXPECT_WITHIN(run.peakBytes, 256 * kMB) << bomb.name << ": " << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.pbm")) << bomb.name;
    }
}

TEST(Bombs, EightAtOnceStayWithinAGigabyte) {
    TempDir dir;
    std::vector<std::string> args = {"-q", "-j", "8", "--dpi", "300", "-o", "out"};
    int n = 0;
    for (const Bomb& bomb : bombs()) {
        const std::string name = "bomb" + std::to_string(++n);
        fixture::writeFile(dir / name, bomb.file);
        args.push_back(name);
    }
    // There are eight bombs for eight jobs, so all of them can be in work at once. Two full gray
    // pages held together would already break the bound below.
    const Measured run = runMeasured(dir.path(), args, 30);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_WITHIN(run.peakBytes, 1024 * kMB);
    EXPECT_WITHIN(run.seconds, 5.0);
    // is_empty throws when the folder does not exist, so the tool has to have created `out` even
    // though every input failed. It also has to have left no partial file in it.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(Bombs, ShortFilesAreRefusedFromTheirHeaders) {
    TempDir dir;
    // These forms store samples uncompressed, so the header alone tells how many bytes must follow
    // and a comparison with the file size is enough. The LZW bomb is left out because its stored
    // size can't be derived that way.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"short.pgm", bombs()[3].file}, {"short.tif", bombs()[4].file}, {"short.pbm", bombs()[2].file}};
    for (const auto& [name, bytes] : files) {
        fixture::writeFile(dir / name, bytes);
        const Measured run = runMeasured(dir.path(), {name, "out.pbm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(name + ": file is truncated: "), std::string::npos) << run.err;
    }
}

TEST(MemoryLimit, APageNeedingMoreIsRefusedSayingHowToRaiseIt) {
    TempDir dir;
    const Samples gray = fixture::grayPicture(2000, 1500);
    fixture::writeFile(dir / "page.pgm", fixture::pnm(gray, 5));
    // The gray page alone is 2000 * 1500 = 3,000,000 bytes and would fit 3M, so a refusal shows
    // that the other buffers are counted too.
    const Measured refused = runMeasured(dir.path(), {"page.pgm", "out.pbm", "--max-memory", "3M"});
    EXPECT_EQ(refused.status, 1);
    // The whole of stderr is compared, closing newline included, so any further line of output
    // would fail the test.
    EXPECT_EQ(refused.err,
              "gray2mono: page.pgm: a page of 2000 x 1500 pixels needs 5.0 MB of memory, more than the 3.0 MB "
              "--max-memory allows (raise it, e.g. --max-memory 1G)\n");
    EXPECT_FALSE(fs::exists(dir / "out.pbm"));
    const Measured fits = runMeasured(dir.path(), {"page.pgm", "out.pbm", "--max-memory", "6M", "-q"});
    EXPECT_EQ(fits.status, 0) << fits.err;
    // Eight such pages at -j 8 under a budget of one page run one at a time
    // and all convert.
    std::vector<std::string> args = {"-q", "-j", "8", "--max-memory", "6M", "-o", "out"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "p" + std::to_string(i) + ".pgm";
        fs::copy_file(dir / "page.pgm", dir / name);
        args.push_back(name);
    }
    const Measured batch = runMeasured(dir.path(), args);
    EXPECT_EQ(batch.status, 0) << batch.err;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(fs::exists(dir / "out" / ("p" + std::to_string(i) + ".tif")));
    const Measured bad = runMeasured(dir.path(), {"page.pgm", "x.pbm", "--max-memory", "lots"});
    // A value that can't be parsed is a usage error with status 2, distinct from status 1 for a
    // file that failed.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--max-memory"), std::string::npos);
}

// `png` with a private ancillary chunk of `size` bytes after its header,
// which readers skip: a file as long as its image data could need.
Bytes withPrivateChunk(const Bytes& png, std::uint32_t size) {
    Bytes chunk = {static_cast<std::uint8_t>(size >> 24),
                   static_cast<std::uint8_t>(size >> 16),
                   static_cast<std::uint8_t>(size >> 8),
                   static_cast<std::uint8_t>(size),
                   'p',
                   'r',
                   'V',
                   't'};
    chunk.resize(8 + size, 0x55);
    const uLong crc = crc32(0, chunk.data() + 4, size + 4);
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
    // After the signature and IHDR, the first 33 bytes.
    Bytes out;
    out.reserve(png.size() + chunk.size());
    for (std::size_t i = 0; i < png.size(); ++i) {
        if (i == 33) out.insert(out.end(), chunk.begin(), chunk.end());
        out.push_back(png[i]);
    }
    return out;
}

// A PNG one row high and very wide: libpng's own row buffers, which it
// fills as soon as its rows are set up, are counted and refused first.
// The file is long enough to hold such a row, or it would be refused as
// truncated first.
TEST(MemoryLimit, AWidePngIsRefusedBeforeLibpngAllocatesItsRows) {
    TempDir dir;
    const Samples small = fixture::grayPicture(16, 1);
    fixture::writeFile(
        dir / "wide.png",
        withPrivateChunk(fixture::withPngSize(fixture::png(fixture::expand(small, 4, 255, 257),
                                                           fixture::pngEncoding(PNG_COLOR_TYPE_RGB_ALPHA, 16)),
                                              400000000, 1),
                         3200000000u / 1032 + 1));
    const Measured run = runMeasured(dir.path(), {"wide.png", "out.pbm", "--dpi", "300", "--max-memory", "1G"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("more than the 1.0 GB --max-memory allows"), std::string::npos) << run.err;
    EXPECT_WITHIN(run.peakBytes, 256 * kMB) << run.err;
}

// A 69-byte PNG of 1,000,000,000 x 1 gray pixels fits a generous budget,
// but no file of 69 bytes holds such a row: it is refused before libpng
// clears its row buffers, alone and three at a time.
TEST(MemoryLimit, AWideRowIsRefusedForTheDataPresent) {
    TempDir dir;
    const Bytes wide = fixture::withPngSize(
        fixture::png(fixture::grayPicture(16, 1), fixture::pngEncoding(PNG_COLOR_TYPE_GRAY, 8)), 1000000000, 1);
    ASSERT_LT(wide.size(), 100u);
    for (int i = 0; i < 3; ++i) fixture::writeFile(dir / ("wide" + std::to_string(i) + ".png"), wide);
    const Measured one = runMeasured(dir.path(), {"wide0.png", "out.pbm", "--dpi", "300", "--max-memory", "8G"});
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err.find("wide0.png: file is truncated: a 1000000000 x 1 PNG needs at least 968992 bytes of image "
                           "data, the file holds " +
                           std::to_string(wide.size())),
              std::string::npos)
        << one.err;
    EXPECT_WITHIN(one.peakBytes, 256 * kMB) << one.err;
    const Measured three = runMeasured(dir.path(), {"-q", "-j", "6", "--dpi", "300", "--max-memory", "8G", "-o", "out",
                                                    "wide0.png", "wide1.png", "wide2.png"});
    EXPECT_EQ(three.status, 1);
    EXPECT_WITHIN(three.peakBytes, 256 * kMB) << three.err;
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Writes `head`, then `zeros` zero bytes, to `fd`, stopping when the
// reader has gone.
StdinFeed headThenZeros(Bytes head, std::uint64_t zeros) {
    return [head = std::move(head), zeros](int fd) {
        if (write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) return;
        const std::vector<char> block(1 << 20, 0);
        for (std::uint64_t done = 0; done < zeros;) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), zeros - done));
            const ssize_t wrote = write(fd, block.data(), count);
            if (wrote <= 0) return;
            done += static_cast<std::uint64_t>(wrote);
        }
    };
}

// Standard input is read whole (it cannot seek), so its buffer is memory of
// the conversion: held to --max-memory, counted with the page, and not
// begun when the first bytes name no image.
TEST(MemoryLimit, StandardInputIsHeldToTheBudget) {
    TempDir dir;
    // 400 MB of PGM under a budget of 100 MB.
    const Measured big = runMeasured(dir.path(), {"--max-memory", "100M", "--dpi", "300", "-", "out.pbm"}, 60,
                                     headThenZeros(text("P5\n20000 20000\n255\n"), 400000000));
    EXPECT_EQ(big.status, 1);
    EXPECT_NE(big.err.find("gray2mono: -: cannot read: more than the 100 MB --max-memory allows from a pipe; save it "
                           "to a file first, or raise --max-memory"),
              std::string::npos)
        << big.err;
    EXPECT_WITHIN(big.peakBytes, 256 * kMB);
    // 2 GB of zeros: no image, said from the first bytes.
    const Measured zeros =
        runMeasured(dir.path(), {"--dpi", "300", "-", "out.pbm"}, 60, headThenZeros({}, std::uint64_t{2} << 30));
    EXPECT_EQ(zeros.status, 1);
    EXPECT_EQ(zeros.err, "gray2mono: -: not a PNG, TIFF, JPEG, GIF or PNM file\n");
    EXPECT_WITHIN(zeros.peakBytes, 64 * kMB);
    EXPECT_WITHIN(zeros.seconds, 2.0);
    // A 5000 x 4000 page needs 35 MB from a file; through a pipe its 20 MB
    // of input are held too.
    Bytes page = text("P5\n5000 4000\n255\n");
    const std::uint64_t pixels = 5000 * 4000;
    fixture::writeFile(dir / "page.pgm", page);
    {
        std::FILE* file = std::fopen((dir / "page.pgm").c_str(), "ab");
        ASSERT_NE(file, nullptr);
        const std::vector<char> row(5000, static_cast<char>(200));
        for (int y = 0; y < 4000; ++y) std::fwrite(row.data(), 1, row.size(), file);
        std::fclose(file);
    }
    const Measured fromFile =
        runMeasured(dir.path(), {"-q", "--max-memory", "40M", "--dpi", "300", "page.pgm", "a.pbm"});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    const Measured fromPipe = runMeasured(dir.path(), {"-q", "--max-memory", "40M", "--dpi", "300", "-", "b.pbm"}, 60,
                                          headThenZeros(page, pixels));
    EXPECT_EQ(fromPipe.status, 1);
    EXPECT_NE(fromPipe.err.find("more than the 40 MB --max-memory allows (raise it, e.g. --max-memory 1G); 19 MB of it "
                                "hold the input read from a pipe"),
              std::string::npos)
        << fromPipe.err;
    EXPECT_FALSE(fs::exists(dir / "b.pbm"));
    const Measured fits = runMeasured(dir.path(), {"-q", "--max-memory", "60M", "--dpi", "300", "-", "c.pbm"}, 60,
                                      headThenZeros(page, pixels));
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_TRUE(fs::exists(dir / "c.pbm"));
}

// A white gray PNG, written row by row so that the test never holds it.
void writeWhitePng(const fs::path& path, std::uint32_t side) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // Fatal assertions return from the function they stand in, which is why this helper returns
    // void. They end the helper alone, and the calling test goes on.
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where both structures and the file are
    // released. The two pointers are set before this call and not changed until they are
    // destroyed, so they still hold their values after a jump.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng failed";
    }
    png_init_io(png, file);
    // The lowest compression level and no row filters keep the writing of 900 million bytes quick;
    // a flat white page still packs well.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(side, 255);
    for (std::uint32_t y = 0; y < side; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

TEST(HugeValidPage, ConvertsWithinItsGrayPageResultAndCodecBuffers) {
    if (!kMeasured) GTEST_SKIP() << "a 900-megapixel page is too slow and too large under the sanitizers";
    constexpr std::uint64_t side = 30000;
    TempDir dir;
    writeWhitePng(dir / "white.png", side);
    const Measured run = runMeasured(dir.path(), {"white.png", "out.tif", "--dpi", "300", "--max-memory", "2G"}, 120);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::uint64_t gray = side * side;
    // Two bilevel rasters with rows padded to 32 bits: (30000 + 31) / 32 * 4 = 3752 bytes a row,
    // 112,560,000 a raster, 225,120,000 for both. With the gray page and 64 MB for codec buffers,
    // the bound is 1,192,228,864 bytes.
    const std::uint64_t rasters = 2 * ((side + 31) / 32 * 4) * side;
    EXPECT_LT(run.peakBytes, gray + rasters + 64 * kMB);
    // Reading just the size tags checks the result without decoding the 900-megapixel page in the
    // test process.
    TIFF* tif = TIFFOpen((dir / "out.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFClose(tif);
    EXPECT_EQ(width, side);
    EXPECT_EQ(height, side);
}

}  // namespace
