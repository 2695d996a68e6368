// The application icon's design and the bundle icons made from it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/native/icons/icon_design.hpp"

namespace orderlens::icons {
namespace {

// Channels are held as int so they compare directly with expected numbers and print as numbers.
struct Pixel {
    int r, g, b, a;
};

Pixel at(std::span<const std::uint8_t> rgba, int size, int x, int y) {
    // Pixels are row-major RGBA, four bytes each. In a 16-wide icon, pixel (x, y) starts at byte
    // (y*16+x)*4; for example, (1,0) starts at byte 4.
    const std::uint8_t* p = &rgba[static_cast<std::size_t>((y * size + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
}

bool is_mark(const Pixel& p) {
    // The pixel must be fully opaque, and only red and green are compared with kMark.
    return p.a == 255 && p.r == kMark[0] && p.g == kMark[1];
}

TEST(Icon, WindowIconIsANearBlackSquareWithSoftenedCorners) {
    // 16 by 16 pixels at four bytes each make 1024 bytes.
    static_assert(kWindowIcon16.size() == 1024);
    const auto& icon = kWindowIcon16;
    for (const auto& [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) {
        EXPECT_EQ(at(icon, 16, x, y).a, 0) << x << "," << y;  // outside the rounding
    }
    // Partly transparent pixels soften each corner.
    for (const auto& [x, y] : {std::pair{1, 0}, {14, 0}, {0, 14}, {15, 14}}) {
        const int alpha = at(icon, 16, x, y).a;
        EXPECT_GT(alpha, 0) << x << "," << y;
        EXPECT_LT(alpha, 255) << x << "," << y;
    }
    // The edge midpoints and a pixel just inside a corner are opaque 0x0e gray.
    for (const auto& [x, y] : {std::pair{8, 0}, {0, 8}, {15, 7}, {7, 15}, {1, 1}}) {
        const Pixel p = at(icon, 16, x, y);
        EXPECT_EQ(p.a, 255);
        EXPECT_EQ(p.r, 0x0e);
        EXPECT_EQ(p.g, 0x0e);
        EXPECT_EQ(p.b, 0x0e);
    }
}

TEST(Icon, WordMarkIsOrangeAcrossTheMiddleRowsOnly) {
    for (int y = 0; y < 16; ++y) {
        int marked = 0;
        for (int x = 0; x < 16; ++x) {
            marked += is_mark(at(kWindowIcon16, 16, x, y)) ? 1 : 0;
        }
        // Rows 6 to 10 each hold at least four mark pixels, and every other row holds none.
        if (y >= 6 && y <= 10) {
            EXPECT_GE(marked, 4) << "row " << y;
        } else {
            EXPECT_EQ(marked, 0) << "row " << y;
        }
    }
}

std::vector<std::uint8_t> drawn(int size) {
    // Sized for size*size RGBA pixels, the buffer that draw_icon fills.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size * size * 4));
    draw_icon(size, rgba);
    return rgba;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file. A missing file gives an empty vector, and the later checks fail on it.
    return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<std::uint8_t> decoded(const std::vector<std::uint8_t>& png, int expected_size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    std::vector<std::uint8_t> rgba;
    // Returns empty unless the PNG decodes to a square of the expected size with alpha, so any
    // mismatch shows up as inequality with the drawn pixels.
    if (pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) == expected_size &&
        gdk_pixbuf_get_height(pixbuf) == expected_size && gdk_pixbuf_get_has_alpha(pixbuf)) {
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        // Rows are copied one at a time because the rowstride may include padding beyond size*4
        // bytes.
        for (int y = 0; y < expected_size; ++y) {
            rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + expected_size * 4);
        }
    }
    // Unreferencing the loader also frees the pixbuf it owns, since gdk_pixbuf_loader_get_pixbuf
    // adds no reference.
    g_object_unref(loader);
    return rgba;
}

TEST(Icon, BundleIconsAreTheSameDesign) {
    const std::string folder = ORDERLENS_ICON_FOLDER;
    for (int size : {32, 128, 256}) {
        const auto png =
            read_file(folder + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png");
        // Each bundle PNG must match, byte for byte, what draw_icon draws at that size.
        EXPECT_EQ(decoded(png, size), drawn(size)) << size;
    }
}

TEST(Icon, IconFileHoldsPngImagesOfFourSizes) {
    const auto ico = read_file(std::string(ORDERLENS_ICON_FOLDER) + "/icon.ico");
    // The first six bytes are the ICO header, with the type at byte 2 and the image count at byte
    // 4.
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(ico[2], 1);  // an icon, not a cursor
    ASSERT_EQ(ico[4], 4);
    const int sizes[] = {16, 32, 48, 256};
    for (int i = 0; i < 4; ++i) {
        // Directory entries are 16 bytes each and start right after the header.
        const std::uint8_t* entry = &ico[6 + 16 * i];
        // The width byte stores 256 as 0, hence the modulo.
        EXPECT_EQ(entry[0], sizes[i] % 256);
        const auto read32 = [&](int at) {
            // Fields are little-endian 32-bit values.
            return entry[at] | entry[at + 1] << 8 | entry[at + 2] << 16 | entry[at + 3] << 24;
        };
        // Byte 8 of an entry holds the image's data size, and byte 12 holds its offset in the
        // file.
        const std::size_t size = read32(8);
        const std::size_t offset = read32(12);
        // Checked before slicing, so a bad directory fails the test instead of reading past the
        // end of the file.
        ASSERT_LE(offset + size, ico.size());
        const std::vector<std::uint8_t> png(ico.begin() + offset, ico.begin() + offset + size);
        EXPECT_EQ(decoded(png, sizes[i]), drawn(sizes[i])) << sizes[i];
    }
}

}  // namespace
}  // namespace orderlens::icons
