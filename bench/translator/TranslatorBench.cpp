// Translator figures: ns per Translate of a present and of an absent text, 1000 keys.
#include "BenchSupport.h"
#include "OrnLocalizerAPI.h"
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Fills a localizer with 1000 texts, then times Translate over all of them and over as many absent
// ones, 2000 rounds each, and prints the mean time of a call.
constexpr int kKeys = 1000;
constexpr int kRounds = 2000;

class CBenchLocalizer : public COrnLocalizerAPI {
};

} // namespace

int main()
{
    std::vector<std::wstring> keys, values, misses;
    for (int i = 0; i < kKeys; ++i) {
        keys.push_back(L"&Shown dialog text number " + std::to_wstring(i));
        values.push_back(L"Translated text " + std::to_wstring(i));
        // An absent key differs from a present one only in its last letter.
        misses.push_back(L"&Shown dialog text number " + std::to_wstring(i) + L"x");
    }
    CBenchLocalizer localizer;
    for (int i = 0; i < kKeys; ++i)
        localizer.Map().Insert(keys[i].c_str(), values[i].c_str());

    // Adding up the returned pointers and using the sum in the exit code keeps the compiler from
    // dropping the calls.
    size_t sink = 0;
    CStopwatch hits;
    for (int r = 0; r < kRounds; ++r)
        for (const std::wstring& key : keys)
            sink += reinterpret_cast<uintptr_t>(localizer.Translate(key.c_str()));
    const double hitSeconds = hits.Seconds();
    CStopwatch absent;
    for (int r = 0; r < kRounds; ++r)
        for (const std::wstring& key : misses)
            sink += reinterpret_cast<uintptr_t>(localizer.Translate(key.c_str()));
    const double missSeconds = absent.Seconds();

    // 2,000,000 calls for each figure, so 0.2 seconds would print as 100 ns.
    const double lookups = static_cast<double>(kKeys) * kRounds;
    printf("keys %d, table %u slots\n", kKeys, 1u << localizer.Map().Exponent());
    printf("Translate hit:  %.1f ns\n", hitSeconds * 1e9 / lookups);
    printf("Translate miss: %.1f ns\n", missSeconds * 1e9 / lookups);
    return sink == 0 ? 1 : 0;
}
