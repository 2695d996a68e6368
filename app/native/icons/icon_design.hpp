// The application icon at any size: a near-black (#0e0e0e) square with softened corners and a
// short orange word mark, "VRL", across its middle rows. Drawn on a 16 x 16 design grid and
// scaled, with 4 x 4 samples per pixel for the edges. 8-bit RGBA, rows top to bottom.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orderlens::icons {

inline constexpr std::array<std::uint8_t, 3> kBackground{0x0e, 0x0e, 0x0e};
inline constexpr std::array<std::uint8_t, 3> kMark{0xf7, 0x93, 0x1e};

namespace detail {

// 3 x 5 cell glyphs, one row per entry, the high bit on the left.
inline constexpr std::array<std::array<std::uint8_t, 5>, 3> kGlyphs{{
    {0b101, 0b101, 0b101, 0b101, 0b010},  // V
    {0b110, 0b101, 0b110, 0b101, 0b101},  // R
    {0b100, 0b100, 0b100, 0b100, 0b111},  // L
}};
inline constexpr int kGlyphLeft[] = {2, 6, 10};  // design cells
inline constexpr int kMarkTop = 6;               // rows 6 to 10 of 16
inline constexpr int kCornerRadius = 3;

// A sample at design coordinates (x, y) / scale, with scale = 2 * samples * size.
constexpr bool in_square(std::int64_t x, std::int64_t y, std::int64_t scale) {
    const std::int64_t edge = 16 * scale;
    if (x < 0 || y < 0 || x >= edge || y >= edge) {
        return false;
    }
    const std::int64_t r = kCornerRadius * scale;
    const std::int64_t cx = x < r ? r : (x > edge - r ? edge - r : x);
    const std::int64_t cy = y < r ? r : (y > edge - r ? edge - r : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

constexpr bool in_mark(std::int64_t x, std::int64_t y, std::int64_t scale) {
    const std::int64_t row = y / scale - kMarkTop;
    if (row < 0 || row >= 5) {
        return false;
    }
    const std::int64_t cell = x / scale;
    for (int glyph = 0; glyph < 3; ++glyph) {
        const std::int64_t column = cell - kGlyphLeft[glyph];
        if (column >= 0 && column < 3) {
            return (kGlyphs[glyph][row] >> (2 - column)) & 1;
        }
    }
    return false;
}

}  // namespace detail

// Fills `rgba` (size * size * 4 bytes).
constexpr void draw_icon(int size, std::span<std::uint8_t> rgba) {
    constexpr int kSamples = 4;
    const std::int64_t scale = 2 * kSamples * size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            int inside = 0;
            int marked = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // The sample's position in design cells times `scale`.
                    const std::int64_t x = (2 * kSamples * px + 2 * sx + 1) * 16;
                    const std::int64_t y = (2 * kSamples * py + 2 * sy + 1) * 16;
                    if (detail::in_square(x, y, scale)) {
                        ++inside;
                        marked += detail::in_mark(x, y, scale) ? 1 : 0;
                    }
                }
            }
            std::uint8_t* pixel = &rgba[static_cast<std::size_t>((py * size + px) * 4)];
            for (int channel = 0; channel < 3; ++channel) {
                const int colour = inside == 0 ? 0
                                               : (kBackground[channel] * (inside - marked) +
                                                  kMark[channel] * marked + inside / 2) /
                                                     inside;
                pixel[channel] = static_cast<std::uint8_t>(colour);
            }
            pixel[3] = static_cast<std::uint8_t>((inside * 255 + kSamples * kSamples / 2) /
                                                 (kSamples * kSamples));
        }
    }
}

// The window icon, drawn when the program is compiled.
inline constexpr std::array<std::uint8_t, 16 * 16 * 4> kWindowIcon16 = [] {
    std::array<std::uint8_t, 16 * 16 * 4> pixels{};
    draw_icon(16, pixels);
    return pixels;
}();

}  // namespace orderlens::icons
