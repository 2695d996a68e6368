// Reading the gateway's stream: framing and decoding SMART depth rows (the busiest message of
// a session), and reading RT Volume texts.
#include <benchmark/benchmark.h>

#include <string>

#include "feed/src/rt_volume.hpp"
#include "platform/tws/replies.hpp"
#include "platform/tws/wire.hpp"

namespace {

using namespace orderlens;

// Concatenates `messages` framed depth messages; only the fields taken from i vary, through ten
// and two values, so the stream is not one frame repeated.
std::string depth_stream(int messages) {
    std::string stream;
    for (int i = 0; i < messages; ++i) {
        stream += tws::MessageWriter()
                      .integer(13)
                      .integer(1)
                      .integer(7)
                      .integer(i % 10)
                      .text("ARCA")
                      .integer(1)
                      .integer(i % 2)
                      .number(187.25 + 0.01 * (i % 10))
                      .text("300")
                      .flag(true)
                      .frame();
    }
    return stream;
}

void BM_DecodeDepthRows(benchmark::State& state) {
    const std::string stream = depth_stream(1000);
    for (auto _ : state) {
        // A new reader each iteration starts from an empty buffer, so each pass frames the whole
        // stream again.
        tws::FrameReader reader;
        // Arrives in socket-sized chunks, as from the connection's reads.
        for (std::size_t at = 0; at < stream.size(); at += 16 * 1024) {
            // substr clamps the last piece to what remains, so the stream need not be a multiple
            // of 16 KiB.
            reader.feed(std::string_view(stream).substr(at, 16 * 1024));
            while (auto message = reader.next()) {
                // A message that tests false stops the reading of this chunk; the next chunk is
                // still fed.
                if (!*message) {
                    break;
                }
                auto reply = tws::decode_reply(**message, 187);
                benchmark::DoNotOptimize(reply);
            }
        }
    }
    // The 1000 must match the count passed to depth_stream above.
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_DecodeDepthRows);

void BM_ParseRtVolume(benchmark::State& state) {
    for (auto _ : state) {
        auto reading = ibkr::parse_rt_volume("187.25;300;1700000000123;1234500;187.118342;true");
        benchmark::DoNotOptimize(reading);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRtVolume);

}  // namespace

BENCHMARK_MAIN();
