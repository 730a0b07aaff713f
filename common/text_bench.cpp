// The text loops on their own, on each path of common/simd.h:
// Base64 both ways, the UTF-8/UTF-16 conversions of ASCII, and a tag tree of one long text
// written and read as XML, at 64 KiB. Built in a Release tree and run by hand:
//   cmake --build build/release --target text_bench && build/release/common/text_bench
#include "common/base64.h"
#include "common/simd.h"
#include "common/text.h"
#include "common/xml/xml_parser.h"
#include "platform/heap.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const size_t kSize = 64 * 1024;

std::vector<uint8_t> Bytes()
{
    std::vector<uint8_t> bytes(kSize);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

// Runs `body` on the path the benchmark's argument names: 2 AVX2, 1 SSE2, 0 the portable loops.
template <class F>
void OnPath(benchmark::State& state, F body)
{
    Common::Simd::AtMost widest(static_cast<Common::Simd::Path>(state.range(0)));
    for (auto _ : state)
        body();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void Base64EncodeWide(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = Bytes();
    OnPath(state, [&] { benchmark::DoNotOptimize(Common::Base64EncodeWide(bytes.data(), bytes.size())); });
}

void Base64DecodeWide(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = Bytes();
    const std::u16string text = Common::Base64EncodeWide(bytes.data(), bytes.size());
    std::vector<uint8_t> out;
    OnPath(state, [&] { benchmark::DoNotOptimize(Common::Base64Decode(text, out)); });
}

void AsciiToUtf8(benchmark::State& state)
{
    const std::u16string text = Common::Base64EncodeWide(Bytes().data(), kSize * 3 / 4);
    OnPath(state, [&] { benchmark::DoNotOptimize(Common::WideToUtf8(text)); });
}

void AsciiFromUtf8(benchmark::State& state)
{
    const std::string text = Common::Base64Encode(Bytes().data(), kSize * 3 / 4);
    OnPath(state, [&] { benchmark::DoNotOptimize(Common::Utf8ToWide(text)); });
}

void XmlWriteAndRead(benchmark::State& state)
{
    xml_parser::tag root("root");
    root.add_child("data")->set_text(Common::Base64EncodeWide(Bytes().data(), kSize * 3 / 4));
    OnPath(state, [&] {
        std::string text;
        xml_parser::write(root, text, xml_parser::write_indent);
        std::unique_ptr<xml_parser::tag> back;
        benchmark::DoNotOptimize(xml_parser::parse(back, text.data(), text.size()));
    });
}

}  // namespace

BENCHMARK(Base64EncodeWide)->ArgName("path")->Arg(2)->Arg(1)->Arg(0);
BENCHMARK(Base64DecodeWide)->ArgName("path")->Arg(2)->Arg(1)->Arg(0);
BENCHMARK(AsciiToUtf8)->ArgName("path")->Arg(2)->Arg(1)->Arg(0);
BENCHMARK(AsciiFromUtf8)->ArgName("path")->Arg(2)->Arg(1)->Arg(0);
BENCHMARK(XmlWriteAndRead)->ArgName("path")->Arg(2)->Arg(1)->Arg(0);

int main(int argc, char** argv)
{
    // The heap kept as the agent's processes keep theirs, so that the texts of 64 KiB and
    // more are not faulted in again on every round.
    Platform::KeepFreedHeapForReuse();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
