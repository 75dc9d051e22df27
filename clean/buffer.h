// Owned arrays and gray planes of the clean-up stage. Allocation never
// throws: allocate() says whether it succeeded, so that the C face turns a
// failure into a status without exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tmwclean {

// The move assignment of an owner of a malloc() array: frees what
// (`data`, `size`) held and takes (`from`, `fromSize`), leaving that empty;
// nothing when both are the same owner's.
template <typename T>
void moveArray(T*& data, std::size_t& size, T*& from, std::size_t& fromSize) noexcept {
    if (&data == &from) return;
    std::free(data);
    data = from;
    size = fromSize;
    from = nullptr;
    fromSize = 0;
}

// A zero-filled heap array of trivially copyable T.
template <typename T>
class Buffer {
public:
    Buffer() = default;
    ~Buffer() { std::free(data_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    Buffer& operator=(Buffer&& other) noexcept {
        moveArray(data_, size_, other.data_, other.size_);
        return *this;
    }

    // Replaces the contents by `count` zeroed elements; false when out of
    // memory (the buffer is then empty).
    bool allocate(std::size_t count) {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        if (count == 0) return true;
        data_ = static_cast<T*>(std::calloc(count, sizeof(T)));
        if (data_ == nullptr) return false;
        size_ = count;
        return true;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// A gray page read in place: row y starts at pixels + y * stride.
struct GrayView {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::ptrdiff_t stride = 0;

    const std::uint8_t* row(std::int32_t y) const { return pixels + y * stride; }
};

// An owned plane of T, rows packed (stride = width).
template <typename T>
struct Plane {
    Buffer<T> cells;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool allocate(std::int32_t w, std::int32_t h) {
        width = w;
        height = h;
        return cells.allocate(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    }
    T* row(std::int32_t y) { return cells.data() + static_cast<std::size_t>(y) * width; }
    const T* row(std::int32_t y) const { return cells.data() + static_cast<std::size_t>(y) * width; }
    T& at(std::int32_t x, std::int32_t y) { return row(y)[x]; }
    T at(std::int32_t x, std::int32_t y) const { return row(y)[x]; }
};

using GrayPlane = Plane<std::uint8_t>;

inline GrayView viewOf(const GrayPlane& plane) {
    return GrayView{plane.cells.data(), plane.width, plane.height, plane.width};
}

// A length of `tenthsMm` tenths of a millimetre in pixels at `dpi`, rounded,
// at least `least`.
inline std::int32_t lengthInPixels(std::int32_t tenthsMm, std::int32_t dpi, std::int32_t least) {
    const std::int64_t pixels = (static_cast<std::int64_t>(tenthsMm) * dpi + 127) / 254;
    return pixels < least ? least : static_cast<std::int32_t>(pixels);
}

// The same, made odd (a window with a centre), at least 1.
inline std::int32_t oddLengthInPixels(std::int32_t tenthsMm, std::int32_t dpi) {
    const std::int32_t pixels = lengthInPixels(tenthsMm, dpi, 1);
    return pixels | 1;
}

}  // namespace tmwclean
