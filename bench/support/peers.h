// The binarizers a user would pick instead of this library, as far as their
// development packages were found at build time, and the memory floor of a
// conversion. Each peer is prepared once per page (outside the timed part)
// and then binarizes the whole page per call, releasing what it produced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/synthetic_page.h"

namespace tmwbench {

class PeerRun {
public:
    virtual ~PeerRun() = default;
    // One binarization of the page; returns a byte of the result so that
    // the work cannot be optimised away.
    virtual std::uint8_t run() = 0;
};

struct Peer {
    std::string name;
    std::function<std::unique_ptr<PeerRun>(const GrayPage&)> prepare;
};

// The peers compiled in, in a fixed order; empty when none was found.
std::vector<Peer> availablePeers();

// Window of the local peers: about 2 mm, odd (23 at 300 dpi, 47 at 600 dpi).
std::int32_t peerWindowSize(std::int32_t dotsPerInch);

// Packs bytes that are 0 (white) or non-zero (black) into 1-bit rows, most
// significant bit first, eight pixels per step.
void packBytesToBits(const std::uint8_t* bytes, std::int32_t byteStride, std::int32_t width,
                     std::int32_t height, std::uint8_t* bits, std::int32_t bitStride);

// The floor: one streaming pass that reads every gray byte once and writes
// width * height / 8 bytes (each bit: gray < 128), in the widest vectors the
// machine has. It is the least any whole-page binarization into 1 bit costs.
void streamFloor(const std::uint8_t* gray, std::int32_t grayStride, std::int32_t width,
                 std::int32_t height, std::uint8_t* bits, std::int32_t bitStride);

}  // namespace tmwbench
