// Brotli at its best quality when building, streaming expansion when serving.
#include "platform/webview/page_compression.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <memory>

namespace orderlens::webview {

std::vector<std::uint8_t> compress_page_file(std::string_view content) {
    // Sized to the encoder's bound for this input so the one-shot call has room, then shrunk to
    // the size it reports.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()));
    std::size_t size = out.size();
    // Never fails with a buffer of the maximum compressed size.
    BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                          &size, out.data());
    out.resize(size);
    return out;
}

std::expected<std::string, Error> expand_page_file(std::span<const std::uint8_t> compressed) {
    // The deleter frees the decoder state on every return path below.
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::unexpected(Error("brotli decoder unavailable"));
    }
    std::string out;
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    // Output comes in 16 KiB pieces: each call fills at most one chunk, and the filled part is
    // appended.
    std::uint8_t chunk[16384];
    for (;;) {
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // sizeof chunk - available_out is what this call wrote; it is appended before the result
        // is checked, so the final piece of a successful stream is kept.
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes left after the stream's end mean the input is more than one brotli stream.
                if (available_in != 0) {
                    return std::unexpected(Error("brotli data followed by extra bytes"));
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // The chunk was full; the loop runs again with a fresh chunk, and next_in and
                // available_in carry over.
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // All input was handed over at once, so a request for more means the stream ends
                // early.
                return std::unexpected(Error("brotli data cut short"));
            case BROTLI_DECODER_RESULT_ERROR:
                return std::unexpected(
                    Error("invalid brotli data",
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
        }
    }
}

}  // namespace orderlens::webview
