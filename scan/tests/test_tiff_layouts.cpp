// Every TIFF layout class the reader accepts, held against the gray page its
// source samples give by the documented rules: photometric x bit depth x
// alpha x compression x planar configuration x strips or tiles x byte and
// bit order, written by make_tiff_layouts.py through libtiff's tiffcp. The
// classes that cannot decode right are refused, naming the layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "scan/image_io.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

struct LayoutCase {
    std::string name;
    bool accepted = false;
    int tolerance = 0;    // largest difference allowed (lossy JPEG)
    std::string refusal;  // words of the refusal
};

class TiffLayouts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new fixture::TempDir();
        const std::string command = std::string("'") + TMW_TEST_PYTHON + "' '" + TMW_TIFF_LAYOUTS_SCRIPT + "' '" +
                                    folder_->path().string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream manifest(folder_->path() / "manifest.txt");
        for (std::string line; std::getline(manifest, line);) {
            std::istringstream words(line);
            std::string verdict;
            LayoutCase c;
            words >> verdict >> c.name;
            c.accepted = verdict == "accept";
            if (c.accepted) {
                words >> c.tolerance;
            } else {
                std::getline(words >> std::ws, c.refusal);
            }
            cases_.push_back(c);
        }
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static fixture::TempDir* folder_;
    static std::vector<LayoutCase> cases_;
};

fixture::TempDir* TiffLayouts::folder_ = nullptr;
std::vector<LayoutCase> TiffLayouts::cases_;

// The expected page, a PGM of make_tiff_layouts.py.
std::vector<std::uint8_t> expectedPage(const fs::path& path, int& width, int& height) {
    const fixture::Bytes bytes = fixture::readFile(path);
    const std::string text(bytes.begin(), bytes.end());
    std::istringstream header(text);
    std::string magic;
    int maxval = 0;
    header >> magic >> width >> height >> maxval;
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
}

TEST_F(TiffLayouts, EachDecodesRightOrIsRefusedNamingIt) {
    ASSERT_GT(cases_.size(), 200u);
    int accepted = 0, refused = 0;
    for (const LayoutCase& c : cases_) {
        tmwio::GrayPage page;
        std::string error;
        auto reader = tmwio::openImageFile((folder_->path() / (c.name + ".tif")).string(), {}, error);
        const bool ok = reader && reader->readPage(0, page, error);
        if (!c.accepted) {
            ++refused;
            EXPECT_FALSE(ok) << c.name;
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
            continue;
        }
        ++accepted;
        ASSERT_TRUE(ok) << c.name << ": " << error;
        int width = 0, height = 0;
        const std::vector<std::uint8_t> expected = expectedPage(folder_->path() / (c.name + ".pgm"), width, height);
        ASSERT_EQ(page.width, width) << c.name;
        ASSERT_EQ(page.height, height) << c.name;
        ASSERT_EQ(page.pixels.size(), expected.size()) << c.name;
        int worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const int difference = std::abs(int(page.pixels[i]) - int(expected[i]));
            if (difference > worst) {
                worst = difference;
                at = i;
            }
        }
        EXPECT_LE(worst, c.tolerance) << c.name << ": pixel (" << at % width << ", " << at / width << ") is "
                                      << int(page.pixels[at]) << ", expected " << int(expected[at]);
    }
    EXPECT_GT(accepted, 200);
    EXPECT_GT(refused, 0);
}

}  // namespace
