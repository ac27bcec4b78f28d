// Timing counters: the windowed mean and its text, the trimmed mean, the ring,
// and the registry's slots.
#include "runtime/PerformanceSampler.h"
#include "runtime/RuntimeFormat.h"

#include <gtest/gtest.h>

using namespace TW;

TEST(PerformanceSampler, FormatsTheWindowedMeanAsARateOrADuration)
{
    struct Case {
        const char* what;
        int kind;
        std::vector<double> samples;
        int width;
        std::string text;
    };
    // Samples are in seconds for both kinds. A rate is the inverse of the mean: 0.1 s over three
    // samples gives 0.0333, hence 30 fps. A width of -1 puts a tab after the name, 0 an equals
    // sign, and 12 pads the nine characters of the name with three spaces. A mean of zero has no
    // inverse and prints as <inf>.
    const std::vector<Case> cases{
        {"rate", PerformanceSampler::Rate, {0.033, 0.033, 0.034}, -1, "True FPS:\t30 fps"},
        {"rate, padded", PerformanceSampler::Rate, {0.033, 0.033, 0.034}, 12, "True FPS:   30 fps"},
        {"no samples", PerformanceSampler::Rate, {}, 0, "True FPS:=<no timing data>"},
        {"zero rate", PerformanceSampler::Rate, {0.0, 0.0}, -1, "True FPS:\t<inf> fps"},
        {"milliseconds", PerformanceSampler::Duration, {0.002, 0.004}, -1, "True FPS:\t3.00 ms"},
        {"seconds", PerformanceSampler::Duration, {1.5}, -1, "True FPS:\t1.50 secs"},
        {"nanoseconds", PerformanceSampler::Duration, {0.000002}, -1, "True FPS:\t2000 ns"},
        // Only the newest three count: the 1.0 has left the window.
        {"window", PerformanceSampler::Rate, {1.0, 0.033, 0.033, 0.034}, -1, "True FPS:\t30 fps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The history of 3 is what pushes 1.0 out in the window case, where four samples are
        // added.
        PerformanceSampler s("True FPS:", c.kind, 3);
        for (double v : c.samples)
            s.addSample(v);
        EXPECT_EQ(s.format(c.width), c.text);
    }
}

TEST(PerformanceSampler, TheTrimmedMeanDropsTheHighestAndLowestSamples)
{
    PerformanceSampler s("RunGL", PerformanceSampler::Duration, 40);
    // With no samples, and below with a single one, the result is 0 and not the sample itself.
    EXPECT_EQ(s.trimmedMean(5), 0.0);
    s.addSample(7.0);
    EXPECT_EQ(s.trimmedMean(5), 0.0);
    s.reset();
    // Ten samples, limit 5: (10 - 1) / 2 = 4 from each end, the middle two remain.
    for (double v : {10.0, 1.0, 9.0, 2.0, 8.0, 3.0, 7.0, 4.0, 6.0, 5.0})
        s.addSample(v);
    // The samples arrive unsorted, so trimming has to go by value and not by age. What remains is
    // 5 and 6.
    EXPECT_DOUBLE_EQ(s.trimmedMean(5), 5.5);
    // A limit of 1 drops just 1 and 10, leaving 44 / 8 = 5.5. The samples lie evenly around 5.5,
    // so cutting equally from both ends leaves the mean where it was.
    EXPECT_DOUBLE_EQ(s.trimmedMean(1), (2.0 + 3 + 4 + 5 + 6 + 7 + 8 + 9) / 8);
    EXPECT_DOUBLE_EQ(s.trimmedMean(0), 5.5);
}

TEST(PerformanceSampler, TheRingKeepsItsCapacityAndGrowsWithTheHistory)
{
    PerformanceSampler s("x", PerformanceSampler::Duration, 2);
    // A stop without a start answers with a negative time and must not add a sample, which the
    // count confirms.
    EXPECT_LT(s.stop(), 0.0) << "never started";
    EXPECT_EQ(s.count(), 0u);
    for (double v : {1.0, 2.0, 3.0})
        s.addSample(v);
    // The third sample overwrote the oldest, and the rest are listed oldest first. The window sum
    // has to lose the 1.0 as well: 2 + 3 = 5.
    EXPECT_EQ(s.samples(), (std::vector<double>{2.0, 3.0}));
    EXPECT_DOUBLE_EQ(s.windowSum(), 5.0);
    // Growing the ring keeps the samples held and their order, so 4.0 joins them instead of
    // replacing 2.0.
    s.setHistory(4);
    s.addSample(4.0);
    EXPECT_EQ(s.samples(), (std::vector<double>{2.0, 3.0, 4.0}));
    s.start();
    EXPECT_GE(s.stop(), 0.0);
    // The completed start and stop added its own sample, the fourth.
    EXPECT_EQ(s.count(), 4u);
}

TEST(PerformanceSamplerRegistry, CountersAreAddressedByTheirIndexAndListedInOrder)
{
    // The registry is one instance for the whole process and may already hold other counters. The
    // test therefore compares the two indices with each other and expects no fixed numbers.
    PerformanceSamplerRegistry& r = PerformanceSamplerRegistry::instance();
    const int a = r.registerCounter("Alpha counter:", PerformanceSampler::Duration);
    const int b = r.registerCounter("B:", PerformanceSampler::Rate, 3);
    ASSERT_EQ(b, a + 1);
    EXPECT_EQ(r.counter(a)->history(), static_cast<std::uint32_t>(r.defaultHistory()));
    EXPECT_EQ(r.counter(b)->history(), 3u);
    r.addSample(b, 0.5);
    r.addSample(99999, 1.0); // no counter: ignored
    r.stop(a);               // never started: nothing
    EXPECT_EQ(r.counter(a)->count(), 0u);
    // Another counter may have a longer name, so this is only a lower bound.
    EXPECT_GE(r.longestName(), std::string("Alpha counter:").size());
    std::vector<std::string> listed;
    r.forEach([&](int, const TWString& text, int index, void*) {
        // Counters registered elsewhere are passed over, leaving these two in index order. The -1
        // below selects the tab form, as in format().
        if (index == a || index == b)
            listed.push_back(text);
    }, nullptr, -1);
    EXPECT_EQ(listed, (std::vector<std::string>{"Alpha counter:\t<no timing data>", "B:\t2 fps"}));
}

TEST(RuntimeFormat, ByteCountsAndDurations)
{
    struct Bytes {
        std::uint64_t count;
        std::uint64_t unit;
        const char* text;
    };
    // A unit of 0 lets the function choose, and a count must exceed a unit to use it: 1000 stays
    // in bytes, 1500 becomes 1.5 KB. MB is still used for 5000000000. A given unit is the divisor,
    // so 2048 by 1000 is 2.048 KB, and one it does not know, such as 3, gives empty text.
    for (const Bytes& c : {Bytes{0, 0, "0 B"}, Bytes{1000, 0, "1000 B"}, Bytes{1500, 0, "1.5 KB"},
                           Bytes{1000000, 0, "1000 KB"}, Bytes{2500000, 0, "2.5 MB"},
                           Bytes{5000000000ull, 0, "5000 MB"}, Bytes{1048576, 1048576, "1 MB"},
                           Bytes{2048, 1000, "2.048 KB"}, Bytes{7, 3, ""}}) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(formatByteCount(c.count, c.unit), c.text);
    }
    struct Duration {
        double seconds;
        int style;
        const char* text;
    };
    // Style 0 picks the unit by size, style 2 keeps milliseconds even for a whole second, and
    // style 4 prints the inverse as a rate.
    for (const Duration& c : {Duration{2.5, 0, "2.50 secs"}, Duration{0.0125, 0, "12.50 ms"},
                              Duration{0.000005, 0, "5000 ns"}, Duration{0.0333333, 4, "30 fps"},
                              Duration{1.0, 2, "1000.00 ms"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatDuration(c.seconds, c.style), c.text);
    }
}

TEST(RuntimeFormat, TheMemoryReportHasNineFiguresAndNoneForAProcessThatIsGone)
{
    const std::string report = reportMemoryUsage();
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(report.rfind(" ==== Memory Usage for Process ID: ", 0), 0u) << report;
    for (const char* label : {"\tPageFaultCount              ", "\tPeak Memory Consumption     ",
                              "\tCurrent Memory Consumption  ", "\tQuotaPeakPagedPoolUsage     0 B\n",
                              "\tQuotaPagedPoolUsage         0 B\n", "\tQuotaPeakNonPagedPoolUsage  0 B\n",
                              "\tQuotaNonPagedPoolUsage      0 B\n", "\tPagefileUsage               ",
                              "\tPeakPagefileUsage           "})
        EXPECT_NE(report.find(label), std::string::npos) << label;
    EXPECT_NE(report.find(" MB\n"), std::string::npos);
    // The number lies far above the highest process ID Linux hands out, so no such process can
    // exist.
    EXPECT_EQ(reportMemoryUsage(0x7ffffff0), "");
}
