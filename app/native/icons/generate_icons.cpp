// Writes the bundle icons in the application's design into a folder: 32x32.png, 128x128.png,
// 256x256.png and icon.ico (16, 32, 48 and 256 pixels, each entry a PNG).
//     generate_icons <folder>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/native/icons/icon_design.hpp"

namespace {

std::vector<std::uint8_t> png_of_size(int size) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size * size * 4));
    orderlens::icons::draw_icon(size, rgba);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size,
                                                 size, size * 4, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr)) {
        fmt::print(stderr, "generate_icons: PNG encoding failed: {}\n", error->message);
        std::exit(1);
    }
    std::vector<std::uint8_t> png(buffer, buffer + length);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

void put32(std::vector<std::uint8_t>& out, std::size_t value) {
    put16(out, static_cast<unsigned>(value & 0xffff));
    put16(out, static_cast<unsigned>((value >> 16) & 0xffff));
}

// An icon directory whose images are stored as PNG, which Windows reads since Vista.
std::vector<std::uint8_t> ico_of_sizes(const std::vector<int>& sizes) {
    std::vector<std::vector<std::uint8_t>> images;
    for (int size : sizes) {
        images.push_back(png_of_size(size));
    }
    std::vector<std::uint8_t> out;
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, static_cast<unsigned>(images.size()));
    std::size_t offset = 6 + 16 * images.size();
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto side = static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]);
        out.push_back(side);
        out.push_back(side);
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);   // planes
        put16(out, 32);  // bits per pixel
        put32(out, images[i].size());
        put32(out, offset);
        offset += images[i].size();
    }
    for (const auto& image : images) {
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        fmt::print(stderr, "generate_icons: cannot write {}\n", path.string());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fmt::print(stderr, "usage: generate_icons <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    for (int size : {32, 128, 256}) {
        write(folder / fmt::format("{0}x{0}.png", size), png_of_size(size));
    }
    write(folder / "icon.ico", ico_of_sizes({16, 32, 48, 256}));
    return 0;
}
