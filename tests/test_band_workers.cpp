// The helper threads that share out a picture step in bands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "viewer/core/band_workers.h"

namespace {

using render::BandWorkers;

// Every band of every step runs once, and Run returns only after all of them:
// steps back to back (helpers still watching) and after the helpers went to
// sleep.
TEST(BandWorkers, EveryBandRunsOncePerStepBeforeRunReturns)
{
    for (int helpers : {0, 1, 3, 7}) {
        SCOPED_TRACE(helpers);
        BandWorkers workers(helpers);
        ASSERT_EQ(workers.Bands(), helpers + 1);
        std::vector<std::atomic<int>> runs(size_t(helpers + 1));
        for (int step = 1; step <= 300; ++step) {
            if (step % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // helpers asleep
            workers.Run([&](int band) {
                ASSERT_GE(band, 0);
                ASSERT_LT(band, helpers + 1);
                runs[size_t(band)].fetch_add(1);
            });
            for (int b = 0; b <= helpers; ++b) ASSERT_EQ(runs[size_t(b)].load(), step) << "band " << b;
        }
    }
}

TEST(BandWorkers, EndsWhileHelpersWatchOrSleep)
{
    for (int pause : {0, 5}) {
        auto workers = std::make_unique<BandWorkers>(3);
        std::atomic<int> n{0};
        workers->Run([&](int) { n.fetch_add(1); });
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        workers.reset();  // joins every helper
        EXPECT_EQ(n.load(), 4);
    }
}

}  // namespace
