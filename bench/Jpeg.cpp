// The help window's JPEG decoder on the costliest inputs of up to 1 MB that
// libjpeg can make, each decoded or refused; the budget is 100 ms for any of
// them. The help picture itself is the floor each is shown against.

#include "JPEGImage.h"
#include "JpegSamples.h"
#include "Medians.h"

#include <QFile>

#include <cmath>
#include <string>
#include <utility>

using namespace JpegSamples;

namespace {

constexpr qsizetype MaximumInput = 1 << 20;
// The decoder's own bound on a picture: 1414 x 1414 is just under it.
constexpr int LargestSide = 1414;

// The picture, as large as it can be while its file stays within 1 MB.
QByteArray Largest(TPicture picture)
{
    picture.width = picture.height = LargestSide;
    for (;;) {
        QByteArray bytes = Encode(picture);
        if (bytes.size() <= MaximumInput)
            return bytes;
        const double shrink = std::sqrt(double(MaximumInput) / double(bytes.size())) * 0.98;
        picture.width = int(picture.width * shrink);
        picture.height = int(picture.height * shrink);
    }
}

// Decodes the fixture's input-th picture, or sees it refused.
void Decode(benchmark::State &state, size_t input);

struct TInputs {
    std::vector<std::pair<std::string, QByteArray>> inputs;
    TInputs()
    {
        QFile help(QStringLiteral(":/help/help@2x.jpg"));
        if (!help.open(QIODevice::ReadOnly))
            throw std::runtime_error("the help picture is not in the program");
        inputs.emplace_back("help picture (2x, baseline)", help.readAll());
        TPicture noise;
        inputs.emplace_back("baseline, noise", Largest(noise));
        noise.progressive = true;
        inputs.emplace_back("progressive, noise", Largest(noise));
        // The worst the decoder accepts: its most scans, refined as deep as
        // it allows, over the most blocks (no chroma subsampling).
        noise.fullChroma = true;
        noise.scans = RefiningScans(3, 1);
        inputs.emplace_back("16 scans refined to bit 3, noise", Largest(noise));
        noise.scans = SpectralScans(16);
        inputs.emplace_back("16 scans, noise", Largest(noise));
        TPicture flat;
        flat.width = flat.height = LargestSide;
        flat.content = TContent::Flat;
        flat.fullChroma = true;
        flat.scans = RefiningScans(3, 1);
        inputs.emplace_back("16 scans refined to bit 3, flat", Encode(flat));
        flat.scans = SpectralScans(16);
        inputs.emplace_back("16 scans, flat", Encode(flat));
        // What it refuses: more scans, deeper refinement, arithmetic coding.
        noise.scans = RefiningScans(10, 2);
        inputs.emplace_back("77 scans refined to bit 10, noise", Largest(noise));
        flat.scans = SpectralScans(100);
        inputs.emplace_back("100 scans, flat", Encode(flat));
        flat.coding = TCoding::Arithmetic;
        inputs.emplace_back("100 scans, flat, arithmetic", Encode(flat));
        noise.coding = TCoding::Arithmetic;
        noise.scans = RefiningScans(3, 1);
        inputs.emplace_back("16 scans refined to bit 3, noise, arithmetic", Largest(noise));
        for (size_t i = 0; i < inputs.size(); ++i)
            benchmark::RegisterBenchmark(("Decode/" + inputs[i].first).c_str(), Decode, i)
                ->Unit(benchmark::kMillisecond);
    }
};

TInputs *fixture = nullptr;

void Decode(benchmark::State &state, size_t input)
{
    const QByteArray &data = fixture->inputs[input].second;
    bool refused = false;
    for (auto _ : state) {
        TJPEGImage picture;
        try {
            picture.LoadFromData(data);
        } catch (const EJPEG &) {
            refused = true;
        }
        benchmark::DoNotOptimize(picture.Image().constBits());
    }
    state.SetLabel((refused ? "refused, " : "decoded, ") + std::to_string(data.size()) + " bytes");
}

class TJpegReporter : public TMedianReporter {
public:
    void Finalize() override
    {
        TMedianReporter::Finalize();
        const std::string floor = "Decode/" + fixture->inputs.front().first;
        for (size_t i = 1; i < fixture->inputs.size(); ++i) {
            const std::string figure = "JPEG " + fixture->inputs[i].first;
            const std::string program = "Decode/" + fixture->inputs[i].first;
            if (medians_.count(program) && medians_.count(floor))
                std::printf("%-52s %7.1f ms (budget 100 ms), %6.2f x the help picture\n", figure.c_str(),
                            medians_[program], medians_[program] / medians_[floor]);
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    return RunBenchmarks<TInputs, TJpegReporter>(argc, argv, fixture);
}
