/*
 * Turns a page and its segmentation into a coarse background image and a set of page-sized 1-bit
 * ink masks. A grid first fixes which page pixels each background pixel covers, and the picture
 * boxes are grown to that grid. The background and the inks are then made separately from these
 * placed boxes, so both must get the same ones for the layers to fit together. The background
 * averages page pixels inside the boxes, fills the holes that ink left and whitens paper. The inks
 * group the black pixels of the 1-bit page into connected components and sort these by colour. No
 * state is kept between calls.
 */
#include "clean/mrc_layers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "clean/buffer.h"

namespace tmw::mrc {

namespace {

// A non-negative sum over a positive count, rounded half up.
std::uint8_t roundedMean(std::uint64_t sum, std::uint64_t count) {
    // Adding half the count before the division does the rounding: sum 5 over count 2 gives (5 +
    // 1) / 2 = 3. The count must not be 0, so callers skip empty cells first. A mean of bytes
    // stays within 255, so the cast loses nothing.
    return static_cast<std::uint8_t>((sum + count / 2) / count);
}

// Takes page pixels, not background pixels, and finds the block by whole division; x and y must
// lie on the page.
bool pictureBlockAt(const Segmentation& segmentation, std::int32_t x, std::int32_t y) {
    const BlockGrid& grid = segmentation.grid;
    return segmentation
               .pictureBlocks[static_cast<std::size_t>(y / grid.blockHeight) * grid.columns + x / grid.blockWidth] != 0;
}

// Whether a background sample shows the paper, by the tolerances of the
// picture finding.
bool paperLike(const std::uint8_t* sample, std::int32_t channels, const Paper& paper, std::int32_t paperGray,
               const SegmentTuning& tuning) {
    // A gray background has no colour to compare, so tone alone decides.
    if (channels == 1) {
        return std::abs(sample[0] - paperGray) <= tuning.paperTolerance;
    }
    // The weights add up to 1000 and the 500 rounds to nearest, so the result stays in 0 to 255
    // and can be compared with the paper's gray.
    const std::int32_t gray = (299 * sample[0] + 587 * sample[1] + 114 * sample[2] + 500) / 1000;
    // Colour is compared as differences from green, which stay the same when all three channels
    // grow lighter or darker by the same amount. Tone is thus tested apart from tint.
    const std::int32_t redMinusGreen = sample[0] - sample[1];
    const std::int32_t blueMinusGreen = sample[2] - sample[1];
    return std::abs(gray - paperGray) <= tuning.paperTolerance &&
           std::abs(redMinusGreen - paper.redMinusGreen) + std::abs(blueMinusGreen - paper.blueMinusGreen) <=
               tuning.chromaTolerance;
}

// Sets pixels x0 .. x1 - 1 of a 1-bit row, whole bytes at once.
void setRun(std::uint8_t* row, std::int32_t x0, std::int32_t x1) {
    // Single bits up to the next byte boundary, highest bit first. For x0 = 5 and x1 = 18 this
    // sets bits 5 to 7 of byte 0, the next loop fills byte 1, and the last sets the top two bits
    // of byte 2.
    while (x0 < x1 && (x0 & 7) != 0) {
        row[x0 >> 3] |= static_cast<std::uint8_t>(0x80u >> (x0 & 7));
        ++x0;
    }
    // Plain assignment is enough here, since all eight pixels belong to the run; the partial bytes
    // at both ends need OR to keep their other pixels.
    while (x0 + 8 <= x1) {
        row[x0 >> 3] = 0xFF;
        x0 += 8;
    }
    while (x0 < x1) {
        row[x0 >> 3] |= static_cast<std::uint8_t>(0x80u >> (x0 & 7));
        ++x0;
    }
}

// Boxes are half-open: the left and top edges belong to them, the right and bottom edges do not.
bool insideBox(const std::vector<PlacedBox>& boxes, std::int32_t x, std::int32_t y) {
    for (const PlacedBox& box : boxes) {
        if (x >= box.page.left && x < box.page.right && y >= box.page.top && y < box.page.bottom) {
            return true;
        }
    }
    return false;
}

// Whether pixels x0 and x1 of row y lie in one box, and so every pixel
// between them.
bool sameBox(const std::vector<PlacedBox>& boxes, std::int32_t x0, std::int32_t x1, std::int32_t y) {
    // Here x1 is the last pixel itself, not one past it, and x0 must not exceed it. Two ends in
    // two different boxes do not pass, as there may be a gap between them.
    for (const PlacedBox& box : boxes) {
        if (y >= box.page.top && y < box.page.bottom && x0 >= box.page.left && x1 < box.page.right) {
            return true;
        }
    }
    return false;
}

// A run of set pixels of one row, [x0, x1), with its union-find label.
struct Run {
    std::int32_t y;
    std::int32_t x0;
    std::int32_t x1;
    // An index into the union-find parents. It may point at a label that was merged later, until
    // makeInks replaces it by its root after the last row.
    std::int32_t label;
};

// Follows the parents up to the label that is its own parent. Links to other labels lead to
// smaller ones, because makeInks hangs the larger root under the smaller, so the walk must end.
std::int32_t findRoot(std::vector<std::int32_t>& parent, std::int32_t label) {
    while (parent[label] != label) {
        // Points each visited label at its grandparent, which shortens the path for later lookups
        // without changing the root.
        parent[label] = parent[parent[label]];
        label = parent[label];
    }
    return label;
}

}  // namespace

// At least one byte is requested, because calloc may return null for size 0 and that would look
// like a failure here. size_ still holds the size asked for.
Bytes::Bytes(std::size_t size, std::uint8_t fill) : size_(size) {
    data_ = static_cast<std::uint8_t*>(std::calloc(size > 0 ? size : 1, 1));
    if (data_ == nullptr) {
        throw std::bad_alloc();
    }
    // calloc has already zeroed the bytes, so only another fill value needs a second write.
    if (fill != 0) {
        std::memset(data_, fill, size);
    }
}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
    tmwclean::moveArray(data_, size_, other.data_, other.size_);
    return *this;
}

// Must be free(), to match calloc. After a move or release() the pointer is null, which free()
// ignores.
Bytes::~Bytes() { std::free(data_); }

// Each start is a quotient rounded up: a page 10 wide with 4 columns gives 0, 3, 5, 8, 10, so the
// columns are 3, 2, 3 and 2 pixels wide. The background sizes must be positive, and no larger than
// the page's if every cell is to hold a pixel.
BackgroundGrid backgroundGridFor(std::int32_t pageWidth, std::int32_t pageHeight, std::int32_t bgWidth,
                                 std::int32_t bgHeight) {
    BackgroundGrid grid;
    grid.width = bgWidth;
    grid.height = bgHeight;
    // One entry more than there are columns, so that columnStart[i + 1] is the end of column i for
    // the last column too; that last entry equals the page width.
    grid.columnStart.resize(static_cast<std::size_t>(bgWidth) + 1);
    grid.rowStart.resize(static_cast<std::size_t>(bgHeight) + 1);
    for (std::int32_t i = 0; i <= bgWidth; ++i) {
        // The product is taken in 64 bits, since a page width times a column index can overflow
        // 32.
        grid.columnStart[i] =
            static_cast<std::int32_t>((static_cast<std::int64_t>(i) * pageWidth + bgWidth - 1) / bgWidth);
    }
    for (std::int32_t j = 0; j <= bgHeight; ++j) {
        grid.rowStart[j] =
            static_cast<std::int32_t>((static_cast<std::int64_t>(j) * pageHeight + bgHeight - 1) / bgHeight);
    }
    return grid;
}

PlacedBox placeBox(const Rect& box, const BackgroundGrid& grid, std::int32_t pageWidth, std::int32_t pageHeight) {
    // Page pixel x lies in background column x * bgWidth / pageWidth.
    auto cellOf = [](std::int32_t x, std::int32_t cells, std::int32_t pixels) {
        // Rounding down here is the counterpart of the rounded-up starts. With 10 pixels and 4
        // columns, pixel 7 gives 28 / 10 = 2, the column covering 5 to 7, and pixel 8 gives column
        // 3.
        return static_cast<std::int32_t>(static_cast<std::int64_t>(x) * cells / pixels);
    };
    PlacedBox placed;
    placed.background.left = cellOf(box.left, grid.width, pageWidth);
    placed.background.top = cellOf(box.top, grid.height, pageHeight);
    // The right edge is exclusive, so the last pixel inside is mapped and one added. With starts
    // 0, 3, 5, 8, 10, a box from 4 to 6 takes columns 1 and 2 and grows to 3 to 8. The box must
    // not be empty and must lie on the page.
    placed.background.right = cellOf(box.right - 1, grid.width, pageWidth) + 1;
    placed.background.bottom = cellOf(box.bottom - 1, grid.height, pageHeight) + 1;
    placed.page.left = grid.columnStart[placed.background.left];
    placed.page.top = grid.rowStart[placed.background.top];
    placed.page.right = grid.columnStart[placed.background.right];
    placed.page.bottom = grid.rowStart[placed.background.bottom];
    return placed;
}

std::vector<PlacedBox> placeBoxes(const std::vector<Rect>& boxes, const BackgroundGrid& grid, std::int32_t pageWidth,
                                  std::int32_t pageHeight) {
    // Works on page rectangles until the set is stable, as a box that came out of a merge may need
    // to grow to the grid again.
    std::vector<Rect> current = boxes;
    for (;;) {
        std::vector<Rect> grown;
        for (const Rect& box : current) {
            grown.push_back(placeBox(box, grid, pageWidth, pageHeight).page);
        }
        const std::size_t before = grown.size();
        mergeOverlaps(grown);
        current = grown;
        // An unchanged count means that nothing was merged, so the boxes are final. Every further
        // round needs the count to have dropped, so the loop ends.
        if (grown.size() == before) {
            break;
        }
    }
    std::vector<PlacedBox> placed;
    // The loop kept only page rectangles, so the boxes are placed once more to get their
    // background cells. They are on the grid already, so their page edges do not move.
    for (const Rect& box : current) {
        placed.push_back(placeBox(box, grid, pageWidth, pageHeight));
    }
    return placed;
}

void fillUnknown(std::uint8_t* samples, std::int32_t stride, std::int32_t channels, std::vector<std::uint8_t>& known,
                 std::int32_t knownStride, const Rect& box) {
    std::vector<std::uint8_t> next;
    for (;;) {
        // Pixels filled in this round are marked in a copy, so they serve as sources only from the
        // next round and the scan order does not matter. The row 10, ?, ?, 40 becomes 10, 10, 40,
        // 40; marking in place would give 25 for the third.
        next = known;
        bool unknownLeft = false;
        bool progress = false;
        for (std::int32_t j = box.top; j < box.bottom; ++j) {
            for (std::int32_t i = box.left; i < box.right; ++i) {
                if (known[static_cast<std::size_t>(j) * knownStride + i]) {
                    continue;
                }
                std::uint32_t sums[3] = {0, 0, 0};
                std::uint32_t count = 0;
                const std::int32_t neighbours[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
                for (const auto& n : neighbours) {
                    // The box test must come first, since it keeps the index into known within
                    // range. It also keeps samples outside the box from leaking in.
                    if (n[0] < box.left || n[0] >= box.right || n[1] < box.top || n[1] >= box.bottom ||
                        !known[static_cast<std::size_t>(n[1]) * knownStride + n[0]]) {
                        continue;
                    }
                    const std::uint8_t* s = samples + static_cast<std::ptrdiff_t>(n[1]) * stride +
                                            static_cast<std::ptrdiff_t>(n[0]) * channels;
                    for (std::int32_t c = 0; c < channels; ++c) {
                        sums[c] += s[c];
                    }
                    ++count;
                }
                if (count == 0) {
                    unknownLeft = true;
                    continue;
                }
                std::uint8_t* out =
                    samples + static_cast<std::ptrdiff_t>(j) * stride + static_cast<std::ptrdiff_t>(i) * channels;
                for (std::int32_t c = 0; c < channels; ++c) {
                    out[c] = roundedMean(sums[c], count);
                }
                // The sample is already written, but known still reads 0 for it during this round,
                // so its neighbours do not use it yet.
                next[static_cast<std::size_t>(j) * knownStride + i] = 1;
                progress = true;
            }
        }
        known.swap(next);
        if (!unknownLeft) {
            return;
        }
        // In a rectangle that has both known and unknown pixels some two of them touch, so a round
        // without progress means that the box had no known pixel at all. The loop below then makes
        // it all white.
        if (!progress) {
            break;
        }
    }
    for (std::int32_t j = box.top; j < box.bottom; ++j) {
        for (std::int32_t i = box.left; i < box.right; ++i) {
            if (!known[static_cast<std::size_t>(j) * knownStride + i]) {
                std::fill_n(
                    samples + static_cast<std::ptrdiff_t>(j) * stride + static_cast<std::ptrdiff_t>(i) * channels,
                    channels, std::uint8_t{255});
                known[static_cast<std::size_t>(j) * knownStride + i] = 1;
            }
        }
    }
}

// Marks the paper-like cells, floods inward from those on the box's edge, then whitens by the
// outcome. Samples and strides are those of the whole background, while the state array counts
// from the box's corner.
void whitenPaper(std::uint8_t* samples, std::int32_t stride, std::int32_t channels, const PlacedBox& box,
                 const BackgroundGrid& grid, const Segmentation& segmentation, const SegmentTuning& tuning) {
    const Rect& cells = box.background;
    const std::int32_t columns = cells.right - cells.left;
    const std::int32_t rows = cells.bottom - cells.top;
    auto sampleAt = [&](std::int32_t i, std::int32_t j) {
        return samples + static_cast<std::size_t>(cells.top + j) * stride +
               static_cast<std::size_t>(cells.left + i) * channels;
    };
    // 0: not paper, 1: paper, 2: paper reached from the box's edge.
    std::vector<std::uint8_t> state(static_cast<std::size_t>(columns) * rows, 0);
    // Serves as a first-in, first-out queue read by index; entries are not removed.
    std::vector<std::int32_t> queue;
    for (std::int32_t j = 0; j < rows; ++j) {
        for (std::int32_t i = 0; i < columns; ++i) {
            // The page pixel at the middle of the cell stands for all of it: a cell from 3 to 5 is
            // looked up at 4. The paper's gray is that of the block there, so it can vary over the
            // page.
            const std::int32_t x = (grid.columnStart[cells.left + i] + grid.columnStart[cells.left + i + 1]) / 2;
            const std::int32_t y = (grid.rowStart[cells.top + j] + grid.rowStart[cells.top + j + 1]) / 2;
            const std::int32_t paperGray =
                segmentation.blockPaper[static_cast<std::size_t>(y / segmentation.grid.blockHeight) *
                                            segmentation.grid.columns +
                                        x / segmentation.grid.blockWidth];
            if (!paperLike(sampleAt(i, j), channels, segmentation.paper, paperGray, tuning)) {
                continue;
            }
            const bool edge = i == 0 || j == 0 || i == columns - 1 || j == rows - 1;
            state[static_cast<std::size_t>(j) * columns + i] = edge ? 2 : 1;
            if (edge) {
                queue.push_back(j * columns + i);
            }
        }
    }
    // The size is read anew each time because the body appends to the queue.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const std::int32_t i = queue[next] % columns;
        const std::int32_t j = queue[next] / columns;
        const std::int32_t neighbours[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
        for (const auto& n : neighbours) {
            if (n[0] < 0 || n[1] < 0 || n[0] >= columns || n[1] >= rows) {
                continue;
            }
            std::uint8_t& s = state[static_cast<std::size_t>(n[1]) * columns + n[0]];
            // A cell becomes 2 before it is queued, so none is queued twice. Cells of state 0 stop
            // the flood, and diagonal contact does not carry it on.
            if (s == 1) {
                s = 2;
                queue.push_back(n[1] * columns + n[0]);
            }
        }
    }
    for (std::int32_t j = 0; j < rows; ++j) {
        for (std::int32_t i = 0; i < columns; ++i) {
            const std::uint8_t s = state[static_cast<std::size_t>(j) * columns + i];
            const std::int32_t x = (grid.columnStart[cells.left + i] + grid.columnStart[cells.left + i + 1]) / 2;
            const std::int32_t y = (grid.rowStart[cells.top + j] + grid.rowStart[cells.top + j + 1]) / 2;
            // Paper reached from the edge is whitened even in a picture block; paper not reached,
            // only outside the blocks. A light patch enclosed by a photograph thus keeps its tone.
            if (s == 2 || (s == 1 && !pictureBlockAt(segmentation, x, y))) {
                std::fill_n(sampleAt(i, j), channels, std::uint8_t{255});
            }
        }
    }
}

// Works in three stages: sum the page pixels under each cell, turn the sums into means and choose
// gray or RGB from them, then write, fill and whiten box by box. The choice needs all boxes'
// means, so no sample can be written earlier.
Background makeBackground(const PageView& page, const Segmentation& segmentation, const std::vector<PlacedBox>& boxes,
                          const BackgroundGrid& grid, const SegmentTuning& tuning) {
    // Per background pixel of each box: the counted page pixels and the
    // sums of gray, red, green and blue over them.
    struct BoxSums {
        // Cells per row of the box, needed to turn a flat cell index back into row and column.
        std::int32_t columns = 0;
        std::vector<std::uint32_t> count;
        // Four sums per cell. 32 bits hold about 16.8 million pixels of value 255 in one cell.
        std::vector<std::uint32_t> sums;
    };
    std::vector<BoxSums> perBox(boxes.size());
    // Looked up once per column here, so that the pixel loop needs no division.
    std::vector<std::int32_t> blockColumn(page.width);
    for (std::int32_t x = 0; x < page.width; ++x) {
        blockColumn[x] = x / segmentation.grid.blockWidth;
    }
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const Rect& cells = boxes[k].background;
        BoxSums& box = perBox[k];
        box.columns = cells.right - cells.left;
        const std::size_t size = static_cast<std::size_t>(box.columns) * (cells.bottom - cells.top);
        box.count.assign(size, 0);
        box.sums.assign(size * 4, 0);
        for (std::int32_t j = cells.top; j < cells.bottom; ++j) {
            for (std::int32_t y = grid.rowStart[j]; y < grid.rowStart[j + 1]; ++y) {
                const std::uint8_t* gray = page.gray + static_cast<std::ptrdiff_t>(y) * page.grayStride;
                const std::uint8_t* rgb =
                    page.rgb ? page.rgb + static_cast<std::ptrdiff_t>(y) * page.rgbStride : nullptr;
                const std::uint8_t* nearInk =
                    segmentation.nearInk.data() + static_cast<std::ptrdiff_t>(y) * segmentation.nearStride;
                const std::uint8_t* blocks =
                    segmentation.pictureBlocks.data() +
                    static_cast<std::size_t>(y / segmentation.grid.blockHeight) * segmentation.grid.columns;
                for (std::int32_t i = cells.left; i < cells.right; ++i) {
                    const std::size_t cell = static_cast<std::size_t>(j - cells.top) * box.columns + (i - cells.left);
                    // The cell must hold at least one page column, since x1 - 1 is used below as
                    // its last pixel.
                    const std::int32_t x0 = grid.columnStart[i];
                    const std::int32_t x1 = grid.columnStart[i + 1];
                    // Within one picture block every pixel counts.
                    const bool allCount = blockColumn[x0] == blockColumn[x1 - 1] && blocks[blockColumn[x0]] != 0;
                    std::uint32_t n = 0;
                    std::uint32_t sum[4] = {0, 0, 0, 0};
                    for (std::int32_t x = x0; x < x1; ++x) {
                        // Skips a pixel only if it is near ink and outside the picture blocks, so
                        // text does not darken the background around it. The bits run from the
                        // highest down: x = 10 is byte 1, shifted by 5.
                        if (!allCount && ((nearInk[x >> 3] >> (7 - (x & 7))) & 1) != 0 && blocks[blockColumn[x]] == 0) {
                            continue;
                        }
                        ++n;
                        sum[0] += gray[x];
                        if (rgb != nullptr) {
                            sum[1] += rgb[3 * x];
                            sum[2] += rgb[3 * x + 1];
                            sum[3] += rgb[3 * x + 2];
                        }
                    }
                    // Added up rather than assigned, because a cell usually spans several page
                    // rows.
                    box.count[cell] += n;
                    for (std::int32_t c = 0; c < 4; ++c) {
                        box.sums[cell * 4 + c] += sum[c];
                    }
                }
            }
        }
    }
    // Each background pixel's means (gray, red, green, blue), once. The page
    // is in colour when at least 1 in 200 of the background pixels that the
    // boxes hold is coloured (its channels' means over 40 apart).
    std::uint64_t counted = 0;
    std::uint64_t coloured = 0;
    std::vector<std::vector<std::uint8_t>> means(boxes.size());
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const BoxSums& box = perBox[k];
        means[k].assign(box.count.size() * 4, 0);
        for (std::size_t cell = 0; cell < box.count.size(); ++cell) {
            const std::uint32_t n = box.count[cell];
            // A cell without counted pixels has no mean. It takes no part in the colour vote
            // either, and is filled from its neighbours later.
            if (n == 0) {
                continue;
            }
            std::uint8_t* mean = means[k].data() + cell * 4;
            mean[0] = roundedMean(box.sums[cell * 4], n);
            if (page.rgb != nullptr) {
                for (std::int32_t c = 1; c < 4; ++c) {
                    mean[c] = roundedMean(box.sums[cell * 4 + c], n);
                }
                ++counted;
                coloured += std::max({mean[1], mean[2], mean[3]}) - std::min({mean[1], mean[2], mean[3]}) > 40 ? 1 : 0;
            }
        }
    }
    Background background;
    // With 1000 cells, 5 coloured ones give 1000 >= 1000 and so RGB, 4 give 800 and so gray.
    // Without the test for counted > 0, a page with no cells at all would pass as 0 >= 0.
    background.channels = page.rgb != nullptr && counted > 0 && coloured * 200 >= counted ? 3 : 1;
    const std::int32_t channels = background.channels;
    const std::int32_t stride = grid.width * channels;
    // Starts out white, and only cells inside boxes are written afterwards, so everything outside
    // stays white.
    background.samples = Bytes(static_cast<std::size_t>(grid.width) * grid.height * channels, std::uint8_t{255});
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const Rect& cells = boxes[k].background;
        const BoxSums& box = perBox[k];
        std::vector<std::uint8_t> known(box.count.size(), 0);
        std::uint8_t* origin = background.samples.data() + static_cast<std::size_t>(cells.top) * stride +
                               static_cast<std::size_t>(cells.left) * channels;
        for (std::size_t cell = 0; cell < box.count.size(); ++cell) {
            if (box.count[cell] == 0) {
                continue;
            }
            known[cell] = 1;
            std::uint8_t* out = origin + (cell / box.columns) * stride + (cell % box.columns) * channels;
            const std::uint8_t* mean = means[k].data() + cell * 4;
            if (channels == 1) {
                // The gray output is the mean of the page's own gray plane, not computed from the
                // RGB means.
                out[0] = mean[0];
            } else {
                out[0] = mean[1];
                out[1] = mean[2];
                out[2] = mean[3];
            }
        }
        // The origin and the known flags both start at the box's corner, so the rectangle does
        // too.
        fillUnknown(origin, stride, channels, known, box.columns, Rect{0, 0, box.columns, cells.bottom - cells.top});
        // Comes after the fill, so that cells which got their value from neighbours are tested for
        // paper as well.
        whitenPaper(background.samples.data(), stride, channels, boxes[k], grid, segmentation, tuning);
    }
    return background;
}

// Rounds up to bytes, then to four of them: width 33 needs 5 bytes and gets 8, widths 1 to 32 get
// 4.
std::int32_t maskStrideFor(std::int32_t width) { return ((width + 7) / 8 + 3) / 4 * 4; }

// Finds the runs and joins them into components, marks those that belong to a picture, averages
// the colours of the rest, sorts them into a palette in two passes and at last draws each run into
// its ink's mask.
std::vector<Ink> makeInks(const PageView& page, const Segmentation& segmentation, const std::vector<PlacedBox>& boxes,
                          std::int32_t maxInks) {
    const std::int32_t width = page.width;
    const std::int32_t height = page.height;
    const std::int32_t stride = maskStrideFor(width);
    auto black = [](const std::uint8_t* monoRow, std::int32_t x) {
        return ((monoRow[x >> 3] >> (7 - (x & 7))) & 1) != 0;
    };
    auto setBit = [stride](Bytes& mask, std::int32_t x, std::int32_t y) {
        mask[static_cast<std::size_t>(y) * stride + (x >> 3)] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    };

    // Ink 0 is black and exists even if nothing is drawn, so a component's default ink index of 0
    // is valid.
    std::vector<Ink> inks(1);
    inks[0].mask = Bytes(static_cast<std::size_t>(stride) * height);

    // Runs of the 1-bit result, labelled by 8-connectivity with the runs
    // of the row above.
    std::vector<Run> runs;
    // One entry per label given out; a label that is its own parent is a root.
    std::vector<std::int32_t> parent;
    // The range within runs that holds the row above. After an empty row it is empty, so nothing
    // joins across a blank row.
    std::size_t aboveBegin = 0;
    std::size_t aboveEnd = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* mono = page.mono + static_cast<std::ptrdiff_t>(y) * page.monoStride;
        const std::size_t rowBegin = runs.size();
        std::size_t above = aboveBegin;
        for (std::int32_t x = 0; x < width;) {
            if (!black(mono, x)) {
                // Whole white bytes at once.
                if ((x & 7) == 0) {
                    while (x + 8 <= width && mono[x >> 3] == 0) {
                        x += 8;
                    }
                    // The byte skip can stop right on a black pixel. Going on without this check
                    // would step over it and lose the run's first pixel.
                    if (x < width && black(mono, x)) {
                        continue;
                    }
                }
                ++x;
                continue;
            }
            Run run{.y = y, .x0 = x, .x1 = x, .label = -1};
            while (run.x1 < width && black(mono, run.x1)) {
                ++run.x1;
                // Whole black bytes at once.
                while ((run.x1 & 7) == 0 && run.x1 + 8 <= width && mono[run.x1 >> 3] == 0xFF) {
                    run.x1 += 8;
                }
            }
            x = run.x1;
            // Runs are half-open, so a run above that ends at x1 equal to this x0 touches it
            // diagonally and must be kept. Runs come from left to right, so those passed here
            // cannot touch later runs of this row either.
            while (above < aboveEnd && runs[above].x1 < run.x0) {
                ++above;
            }
            // A run above that starts exactly at x1 still touches diagonally. A separate index is
            // used because the last run above may also touch the next run of this row.
            for (std::size_t a = above; a < aboveEnd && runs[a].x0 <= run.x1; ++a) {
                const std::int32_t root = findRoot(parent, runs[a].label);
                if (run.label < 0) {
                    // The first run touched gives its label; each further one with another root is
                    // merged, as when the two arms of a U meet.
                    run.label = root;
                } else {
                    const std::int32_t own = findRoot(parent, run.label);
                    if (own != root) {
                        parent[std::max(own, root)] = std::min(own, root);
                    }
                }
            }
            // Touches nothing above, so it starts a new component that is its own root.
            if (run.label < 0) {
                run.label = static_cast<std::int32_t>(parent.size());
                parent.push_back(run.label);
            }
            runs.push_back(run);
        }
        aboveBegin = rowBegin;
        aboveEnd = runs.size();
    }

    // A component with a pixel in a picture block belongs to the picture,
    // the rest of it too: what of a photograph's 1-bit blots spills over
    // the blocks' edge goes with it. Each other component's colour is the
    // mean of its pixels weighted by their darkness, so that the
    // anti-aliased rim counts little.
    struct Component {
        std::uint64_t weight = 0;
        std::uint64_t sums[3] = {0, 0, 0};
        std::int64_t pixels = 0;
        // Index into the returned inks; 0 is black.
        std::int32_t ink = 0;
        bool picture = false;
    };
    // Indexed by label, though only roots collect anything. The other entries keep 0 pixels, which
    // is how the palette passes know to skip them.
    std::vector<Component> components(parent.size());
    for (Run& run : runs) {
        // From here on each run holds its root, so the later loops can use the label directly.
        run.label = findRoot(parent, run.label);
        Component& component = components[run.label];
        const std::uint8_t* blocks =
            segmentation.pictureBlocks.data() +
            static_cast<std::size_t>(run.y / segmentation.grid.blockHeight) * segmentation.grid.columns;
        // Checks every block the run crosses and stops once the component is known to be a
        // picture's, so that a later run without picture blocks cannot reset the flag.
        for (std::int32_t b = run.x0 / segmentation.grid.blockWidth;
             b <= (run.x1 - 1) / segmentation.grid.blockWidth && !component.picture; ++b) {
            component.picture = blocks[b] != 0;
        }
        component.pixels += run.x1 - run.x0;
    }
    // The colours, of the components that stay ink only.
    for (const Run& run : runs) {
        Component& component = components[run.label];
        // Needs a loop of its own, since whether a component is a picture's is settled only after
        // all its runs have been seen.
        if (page.rgb == nullptr || component.picture) {
            continue;
        }
        const std::uint8_t* gray = page.gray + static_cast<std::ptrdiff_t>(run.y) * page.grayStride;
        const std::uint8_t* rgb = page.rgb + static_cast<std::ptrdiff_t>(run.y) * page.rgbStride;
        for (std::int32_t x = run.x0; x < run.x1; ++x) {
            // Runs from 1 for white to 256 for black, so a component's total weight is not 0 even
            // if all its pixels are white in gray, and the mean can be divided. A pixel of gray
            // 250 weighs 6 against 256 for gray 0.
            const std::uint64_t w = 256u - gray[x];
            component.weight += w;
            for (std::int32_t c = 0; c < 3; ++c) {
                component.sums[c] += w * rgb[3 * x + c];
            }
        }
    }
    struct Palette {
        // The colour of the component that started the ink. It stays fixed while members join, so
        // what counts as near does not drift.
        std::int32_t seed[3];
        std::int64_t sums[3];
        std::int64_t pixels;
    };
    std::vector<Palette> palette;
    // Components of fewer pixels than this have too few for a colour of
    // their own: they join the nearest ink the larger ones made.
    constexpr std::int64_t kSeedPixels = 16;
    // The larger components go first, so that the small ones can choose among all the inks there
    // will be.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t label = 0; label < components.size(); ++label) {
            Component& component = components[label];
            if (component.pixels == 0 || component.picture || page.rgb == nullptr ||
                (component.pixels >= kSeedPixels) != (pass == 0)) {
                continue;
            }
            std::int32_t colour[3];
            for (std::int32_t c = 0; c < 3; ++c) {
                colour[c] = roundedMean(component.sums[c], component.weight);
            }
            const std::int32_t high = std::max({colour[0], colour[1], colour[2]});
            const std::int32_t low = std::min({colour[0], colour[1], colour[2]});
            component.ink = 0;
            // Neutral enough to stay black: 60, 40, 30 spreads by 30 and stays, 120, 40, 30
            // spreads by 90 and goes on to the palette.
            if (high - low <= 48) {
                continue;
            }
            std::int32_t chosen = -1;
            std::int32_t nearest = -1;
            std::int32_t nearestDistance = 0;
            for (std::size_t p = 0; p < palette.size(); ++p) {
                const std::int32_t distance = std::abs(colour[0] - palette[p].seed[0]) +
                                              std::abs(colour[1] - palette[p].seed[1]) +
                                              std::abs(colour[2] - palette[p].seed[2]);
                // The first ink within reach wins, even if a later one is nearer; the nearest is
                // kept only as a fallback.
                if (distance <= 96 && chosen < 0) {
                    chosen = static_cast<std::int32_t>(p);
                }
                if (nearest < 0 || distance < nearestDistance) {
                    nearest = static_cast<std::int32_t>(p);
                    nearestDistance = distance;
                }
            }
            // Black counts toward maxInks: with 8, the palette stops at seven entries.
            if (chosen < 0 && pass == 0 && static_cast<std::int32_t>(palette.size()) + 1 < maxInks) {
                palette.push_back(Palette{.seed = {colour[0], colour[1], colour[2]}, .sums = {0, 0, 0}, .pixels = 0});
                chosen = static_cast<std::int32_t>(palette.size()) - 1;
            } else if (chosen < 0 && (pass == 0 || nearestDistance <= 192)) {
                // With the palette full, a large component takes the nearest ink however far it
                // is, a small one only within 192. If the palette is empty, nearest is still -1
                // and the component stays black.
                chosen = nearest;
            }
            if (chosen < 0) {
                continue;
            }
            Palette& entry = palette[chosen];
            for (std::int32_t c = 0; c < 3; ++c) {
                // Weighted by pixels, so a big component moves the ink's colour more than a small
                // one.
                entry.sums[c] += static_cast<std::int64_t>(colour[c]) * component.pixels;
            }
            entry.pixels += component.pixels;
            component.ink = chosen + 1;
        }
    }
    inks.resize(palette.size() + 1);
    for (std::size_t p = 0; p < palette.size(); ++p) {
        Ink& ink = inks[p + 1];
        // An entry has at least its first member's pixels, added right after it was created, so
        // the divisor is not 0.
        ink.red = roundedMean(static_cast<std::uint64_t>(palette[p].sums[0]), palette[p].pixels);
        ink.green = roundedMean(static_cast<std::uint64_t>(palette[p].sums[1]), palette[p].pixels);
        ink.blue = roundedMean(static_cast<std::uint64_t>(palette[p].sums[2]), palette[p].pixels);
        ink.mask = Bytes(static_cast<std::size_t>(stride) * height);
    }
    for (const Run& run : runs) {
        // A picture component was never given an ink, so its index is 0 and whatever of it lies
        // outside the boxes is drawn in black.
        Ink& ink = inks[components[run.label].ink];
        if (!components[run.label].picture) {
            setRun(ink.mask.data() + static_cast<std::size_t>(run.y) * stride, run.x0, run.x1);
            ink.pixels += run.x1 - run.x0;
            continue;
        }
        // Most runs of a picture lie wholly in its box: nothing of them is drawn.
        if (insideBox(boxes, run.x0, run.y) && insideBox(boxes, run.x1 - 1, run.y) &&
            sameBox(boxes, run.x0, run.x1 - 1, run.y)) {
            continue;
        }
        // The run is partly outside the boxes, or its ends lie in different ones, so each pixel is
        // tested by itself and only those in no box are drawn and counted.
        for (std::int32_t x = run.x0; x < run.x1; ++x) {
            if (insideBox(boxes, x, run.y)) {
                continue;
            }
            setBit(ink.mask, x, run.y);
            ++ink.pixels;
        }
    }
    return inks;
}

}  // namespace tmw::mrc
