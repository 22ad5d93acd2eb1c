// What metering a stream costs its audio thread per block: the clock reads, the sums and
// the peak of every output channel, against the block's own length.

#include "graph/StreamMeter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
void meterBlock (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const int samples = (int) state.range (1);
    std::vector<std::vector<float>> buffers ((size_t) channels, std::vector<float> ((size_t) samples));
    std::vector<const float*> outputs;
    for (auto& buffer : buffers)
    {
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = (float) ((i * 7919) % 2001) / 1000.0f - 1.0f;
        outputs.push_back (buffer.data());
    }

    tevalon::StreamMeter meter;
    for (auto _ : state)
    {
        meter.meterBlock ([] {}, outputs.data(), channels, samples, 48000.0);
        benchmark::DoNotOptimize (meter.overruns());
    }
    state.SetItemsProcessed (state.iterations() * channels * samples);
}
} // namespace

BENCHMARK (meterBlock)->Args ({2, 256})->Args ({8, 256})->Args ({2, 64})->Args ({32, 1024});
