// The MQ arithmetic encoder of JBIG2 (the coder of its arithmetic-coded
// segments), one adaptive binary coder over caller-owned context states.
//
// A context state is one byte, (probability index << 1) | MPS, starting at
// 0 (index 0, MPS 0) for every context, as the decoder starts them. The
// coded data ends with the 0xFF 0xAC marker that JBIG2 readers expect after
// the flushed bytes (one 0xFF only when the last flushed byte is 0xFF
// already).
//
// The rules easy to get wrong, all held against the published 256-decision
// test sequence byte for byte:
//   - the first byte out follows a placeholder byte that a carry can never
//     reach and that is not part of the output;
//   - a byte after 0xFF carries 7 bits (a stuffed 0 bit), others 8, and a
//     carry into a byte that becomes 0xFF makes the next byte a 7-bit one;
//   - MPS coding renormalises only when A falls below 0x8000, exchanging
//     the intervals when A < Qe; LPS coding always renormalises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tmwjbig2 {

// Probability estimation per state byte (index << 1 | mps): the LPS
// probability and the states after an MPS and after an LPS, the MPS sense
// carried along (and switched where the table says so).
struct MqTransition {
    std::uint16_t qe;
    std::uint8_t afterMps;
    std::uint8_t afterLps;
};
struct MqTransitionTable {
    MqTransition entries[94];
};
extern const MqTransitionTable kMqTransitions;

class MqEncoder {
public:
    MqEncoder() {
        out_.reserve(4096);
        out_.push_back(0);
    }

    // Codes decision `bit` (0 or 1) in the context whose state is `state`.
    void encode(std::uint8_t& state, unsigned bit) {
        const MqTransition& t = kMqTransitions.entries[state];
        if (bit == (state & 1u)) {
            a_ -= t.qe;
            if ((a_ & 0x8000u) != 0) {
                c_ += t.qe;
                return;
            }
            if (a_ < t.qe) {
                a_ = t.qe;
            } else {
                c_ += t.qe;
            }
            state = t.afterMps;
        } else {
            a_ -= t.qe;
            if (a_ < t.qe) {
                c_ += t.qe;
            } else {
                a_ = t.qe;
            }
            state = t.afterLps;
        }
        renormalise();
    }

    // Codes `count` MPS decisions in the context whose state is `state`,
    // as `count` calls of encode() would. Runs of white pixels in an all-
    // white neighbourhood cost one step per renormalisation this way.
    void encodeMpsRun(std::uint8_t& state, std::size_t count) {
        while (count > 0) {
            const std::uint32_t qe = kMqTransitions.entries[state].qe;
            // Decisions that leave A at or above 0x8000: C and A move by
            // whole multiples of Qe with no output in between.
            std::size_t quiet = (a_ - 0x8000u) / qe;
            if (quiet >= count) quiet = count;
            a_ -= static_cast<std::uint32_t>(quiet) * qe;
            c_ += static_cast<std::uint32_t>(quiet) * qe;
            count -= quiet;
            if (count == 0) return;
            encode(state, state & 1u);
            --count;
        }
    }

    // Flushes the coder and returns the coded bytes, the 0xFF 0xAC marker
    // included. The encoder is spent afterwards.
    std::vector<std::uint8_t> finish();

private:
    void renormalise() {
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0) byteOut();
        } while ((a_ & 0x8000u) == 0);
    }
    void byteOut();

    std::uint32_t a_ = 0x8000;
    std::uint32_t c_ = 0;
    int ct_ = 12;
    // out_.back() is the byte B a carry may still reach; out_[0] is the
    // placeholder before the first byte.
    std::vector<std::uint8_t> out_;
};

}  // namespace tmwjbig2
