// Sizes as the user writes them, and the plan that fills a disc: the rate
// grows with the size up to the disc's maximum, titles already made count
// with their real size, and sources too long are refused with how much fits.
#include <gtest/gtest.h>

#include "disc_size.h"
#include "fit_plan.h"

namespace {

using kavrol::disc::DiscFormat;
using kavrol::disc::FitPlan;
using kavrol::disc::TitleLength;

TEST(DiscSize, NamesAndUnits) {
  const struct {
    const char* text;
    bool ok;
    std::uint64_t bytes;
  } cases[] = {
      {"dvd5", true, 4700372992ULL}, {"dvd9", true, 8543666176ULL}, {"cd74", true, 783216000ULL},
      {"cd80", true, 846720000ULL},  {"30M", true, 30000000ULL},    {"1.5G", true, 1500000000ULL},
      {"700k", true, 700000ULL},     {"123", true, 123ULL},         {"", false, 0},
      {"M", false, 0},               {"12X", false, 0},             {"-5M", false, 0},
      {"0", false, 0},               {"dvd", false, 0},             {"nanM", false, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t bytes = 0;
    EXPECT_EQ(kavrol::disc::parse_disc_size(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

std::vector<TitleLength> titles(std::initializer_list<double> seconds, int sound = 224000) {
  std::vector<TitleLength> list;
  for (double s : seconds) list.push_back({s, sound, 0});
  return list;
}

TEST(FitPlan, FillsADvdJustUnderItsSize) {
  // Two hours on a DVD-5: a little over 4.5 Mbit/s.
  const FitPlan plan = kavrol::disc::plan_fit(DiscFormat::kDvd, titles({3600, 3600}), 4700372992ULL, true);
  ASSERT_TRUE(plan.fits) << plan.refusal;
  EXPECT_FALSE(plan.capped);
  EXPECT_GT(plan.video_bit_rate, 4400000);
  EXPECT_LT(plan.video_bit_rate, 4900000);
  EXPECT_LE(plan.expected_bytes, 4700372992.0);
  EXPECT_GE(plan.expected_bytes, 4700372992.0 * 0.97);
  EXPECT_NE(plan.summary.find("2 titles, 2:00:00, video"), std::string::npos) << plan.summary;
  EXPECT_NE(plan.summary.find("of 4.70 GB"), std::string::npos) << plan.summary;
}

TEST(FitPlan, ShortSourcesStopAtTheDiscsHighestRate) {
  const FitPlan plan = kavrol::disc::plan_fit(DiscFormat::kDvd, titles({600}), 4700372992ULL, false);
  ASSERT_TRUE(plan.fits);
  EXPECT_TRUE(plan.capped);
  EXPECT_EQ(plan.video_bit_rate, kavrol::disc::highest_video_rate(DiscFormat::kDvd));
  EXPECT_LT(plan.expected_bytes, 4700372992.0 * 0.2);
}

TEST(FitPlan, TooLongIsRefusedSayingHowMuchFits) {
  const FitPlan plan = kavrol::disc::plan_fit(DiscFormat::kDvd, titles({4 * 3600, 4 * 3600}), 4700372992ULL, true);
  EXPECT_FALSE(plan.fits);
  EXPECT_NE(plan.refusal.find("8:00:00"), std::string::npos) << plan.refusal;
  EXPECT_NE(plan.refusal.find("1.50 Mbit/s"), std::string::npos) << plan.refusal;
  // About 5.8 hours fit at 1.5 Mbit/s with the sound.
  EXPECT_NE(plan.refusal.find("only about 5:"), std::string::npos) << plan.refusal;
}

TEST(FitPlan, VideoCdOnlyChecksTheFit) {
  const FitPlan fits = kavrol::disc::plan_fit(DiscFormat::kVideoCd, titles({1800, 1800}), 846720000ULL, false);
  EXPECT_TRUE(fits.fits);
  EXPECT_EQ(fits.video_bit_rate, 1150000);
  // 75 sectors of 2352 bytes a second: 80 minutes hold a little less than 80.
  const FitPlan over = kavrol::disc::plan_fit(DiscFormat::kVideoCd, titles({2400, 2400}), 846720000ULL, false);
  EXPECT_FALSE(over.fits);
  EXPECT_NE(over.refusal.find("1:20:00"), std::string::npos) << over.refusal;
}

TEST(FitPlan, SuperVcdRateStaysWithinItsLimits) {
  const FitPlan wide = kavrol::disc::plan_fit(DiscFormat::kSuperVcd, titles({600}), 846720000ULL, false);
  EXPECT_TRUE(wide.capped);
  EXPECT_EQ(wide.video_bit_rate, kavrol::disc::highest_video_rate(DiscFormat::kSuperVcd));
  const FitPlan tight = kavrol::disc::plan_fit(DiscFormat::kSuperVcd, titles({2400, 1800}), 846720000ULL, false);
  ASSERT_TRUE(tight.fits) << tight.refusal;
  EXPECT_LT(tight.video_bit_rate, 1500000);
  EXPECT_LE(tight.expected_bytes, 846720000.0);
}

TEST(FitPlan, TitlesAlreadyMadeCountAsTheyCameOut) {
  std::vector<TitleLength> list = titles({3600, 3600});
  const FitPlan before = kavrol::disc::plan_fit(DiscFormat::kDvd, list, 4700372992ULL, true);
  // The first title came out 200 MB larger than planned: the second gets less.
  list[0].made_bytes = static_cast<std::uint64_t>(
      kavrol::disc::expected_stream_bytes(DiscFormat::kDvd, list[0], before.video_bit_rate) + 200e6);
  const FitPlan after = kavrol::disc::plan_fit(DiscFormat::kDvd, list, 4700372992ULL, true);
  // 200 MB over the second title's hour: some 440 kbit/s less.
  EXPECT_LT(after.video_bit_rate, before.video_bit_rate - 400000);
  EXPECT_GT(after.video_bit_rate, before.video_bit_rate - 500000);
  EXPECT_NEAR(after.expected_bytes, before.expected_bytes, 1e6);
}

}  // namespace
