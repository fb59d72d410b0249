// The E-model against ITU-T G.107: its published default rating and MOS
// values, and R for delays and packet loss against a second evaluation of
// the Recommendation's formulas, written out here in double precision from
// the Recommendation's own symbols.
#include "emodel.h"
#include "named_rows.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// G.107's inputs beyond the defaults that the delay and loss rows vary.
struct G107Inputs {
    double T = 0;
    double Tr = 0;
    double Ta = 0;
    double Ie = 0;
    double Bpl = 1;
    double Ppl = 0;
};

double g107_r(const G107Inputs& in)
{
    const double SLR = 8, RLR = 2, STMR = 15, Ds = 3, Dr = 3, TELR = 65, WEPL = 110, qdu = 1, BurstR = 1;
    const double Nc = -70, Nfor = -64, Ps = 35, Pr = 35, A = 0;
    const double T = in.T;

    double OLR = SLR + RLR;
    double Nos = Ps - SLR - Ds - 100 + 0.004 * (Ps - OLR - Ds - 14) * (Ps - OLR - Ds - 14);
    double Pre = Pr + 10 * log10(1 + pow(10, (10 - STMR - Dr) / 10));
    double Nor = RLR - 121 + Pre + 0.008 * (Pre - 35) * (Pre - 35);
    double Nfo = Nfor + RLR;
    double No = 10 * log10(pow(10, Nc / 10) + pow(10, Nos / 10) + pow(10, Nor / 10) + pow(10, Nfo / 10));
    double Ro = 15 - 1.5 * (SLR + No);

    double Xolr = OLR + 0.2 * (64 + No - RLR);
    double Iolr = 20 * (pow(1 + pow(Xolr / 8, 8), 1.0 / 8) - Xolr / 8);
    double STMRo = -10 * log10(pow(10, -STMR / 10) + exp(-T / 4) * pow(10, -TELR / 10));
    double Ist = 12 * pow(1 + pow((STMRo - 13) / 6, 8), 1.0 / 8) - 28 * pow(1 + pow((STMRo + 1) / 19.4, 35), 1.0 / 35) -
                 13 * pow(1 + pow((STMRo - 3) / 33, 13), 1.0 / 13) + 29;
    double Q = 37 - 15 * log10(qdu);
    double G = 1.07 + 0.258 * Q + 0.0602 * Q * Q;
    double Iq = 15 * log10(1 + pow(10, (Ro - 100) / 15 + 46 / 8.4 - G / 9) + pow(10, 46.0 / 30 - G / 40));
    double Is = Iolr + Ist + Iq;

    double TERV = TELR - 40 * log10((1 + T / 10) / (1 + T / 150)) + 6 * exp(-0.3 * T * T);
    double Roe = -1.5 * (No - RLR);
    double Re = 80 + 2.5 * (TERV - 14);
    double Idte = ((Roe - Re) / 2 + sqrt((Roe - Re) * (Roe - Re) / 4 + 100) - 1) * (1 - exp(-T));
    double Rle = 10.5 * (WEPL + 7) * pow(in.Tr + 1, -0.25);
    double Idle = (Ro - Rle) / 2 + sqrt((Ro - Rle) * (Ro - Rle) / 4 + 169);
    double Idd = 0;
    if (in.Ta > 100) {
        double X = log(in.Ta / 100) / log(2);
        Idd = 25 * (pow(1 + pow(X, 6), 1.0 / 6) - 3 * pow(1 + pow(X / 3, 6), 1.0 / 6) + 2);
    }
    double Ie_eff = in.Ie + (95 - in.Ie) * in.Ppl / (in.Ppl / BurstR + in.Bpl);
    return Ro - Is - (Idte + Idle + Idd) - Ie_eff + A;
}

float r_of(uint8_t codec, uint16_t round_trip, uint16_t jitter_buffer, float ppl)
{
    set_default_values();
    EXPECT_EQ(emodel_set_codec(codec), 0);
    emodel_set_delay(round_trip, jitter_buffer);
    emodel_set_ppl(ppl);
    return compute_r();
}

} // namespace

TEST(Emodel, DefaultsGiveTheRecommendationsRatingAndMos)
{
    float r = r_of(0, 0, 0, 0);
    EXPECT_NEAR(r, 93.2, 0.05);
    EXPECT_FLOAT_EQ(compute_mos(r), 4.41f);
}

// A row: the call's codec, delays and loss; the one-way delay that G.107
// sees (codec delay + half the round trip in whole ms + jitter buffer); the
// codec's table values.
struct RatingCase : kit::NamedRow {
    uint8_t codec;
    uint16_t round_trip;
    uint16_t jitter_buffer;
    float ppl;
    double one_way;
    double Ie;
    double Bpl;
};

class EmodelRating : public testing::TestWithParam<RatingCase> {};

TEST_P(EmodelRating, WholeRMatchesTheRecommendation)
{
    const RatingCase& c = GetParam();
    float r = r_of(c.codec, c.round_trip, c.jitter_buffer, c.ppl);
    double expected = g107_r({.T = c.one_way, .Tr = 2 * c.one_way, .Ta = c.one_way, .Ie = c.Ie, .Bpl = c.Bpl,
                              .Ppl = c.ppl});
    EXPECT_NEAR(r, expected, 0.01);
    EXPECT_EQ(int(r), int(expected));
}

const RatingCase rating_cases[] = {
    {"Ta150", 0, 201, 50, 0, 150, 0, 1.0},
    {"Ta200", 1, 301, 30, 0, 200, 0, 4.3},
    {"Ta400", 4, 541, 100, 0, 400, 11, 32.0},
    {"Codec5RoundTrip101Buffer40", 5, 101, 40, 0, 128, 15, 16.1},
    {"G711Ppl1", 1, 0, 0, 1, 20, 0, 4.3},
    {"G711Ppl2", 1, 0, 0, 2, 20, 0, 4.3},
    {"G711Ppl5", 2, 0, 0, 5, 20, 0, 4.3},
    {"Codec7Ppl20", 7, 0, 0, 20, 20, 10, 19.0},
};

INSTANTIATE_TEST_SUITE_P(G107, EmodelRating, testing::ValuesIn(rating_cases), kit::RowName());

TEST(Emodel, AbsoluteDelayCountsAboveHundredMs)
{
    float at_hundred = r_of(5, 0, 62, 0); // 38 + 62 = 100 ms: no delay impairment yet
    EXPECT_NEAR(at_hundred, g107_r({.T = 100, .Tr = 200, .Ta = 100, .Ie = 15, .Bpl = 16.1}), 0.01);
    // At 128 ms the delay impairment Idd is small (about 0.008) but there.
    float above = r_of(5, 101, 40, 0);
    EXPECT_LT(above, g107_r({.T = 128, .Tr = 256, .Ta = 100, .Ie = 15, .Bpl = 16.1}) - 0.004);
}

TEST(Emodel, LossTakesEffectiveImpairmentOfTheCodec)
{
    float lossless = r_of(7, 0, 0, 0);
    float lossy = r_of(7, 0, 0, 20);
    // Ie,eff = 10 + 85 x 20 / (20 + 19), about 53.6, against Ie 10.
    EXPECT_NEAR(lossless - lossy, 85.0 * 20 / 39, 0.01);
}

TEST(Emodel, CodecOutsideTheTableIsRefused)
{
    float before = r_of(4, 101, 40, 2);
    EXPECT_EQ(emodel_set_codec(EMODEL_NOF_CODECS), -1);
    EXPECT_EQ(emodel_set_codec(255), -1);
    emodel_set_delay(101, 40);
    EXPECT_FLOAT_EQ(compute_r(), before);
}

TEST(Emodel, DefaultsKeepTheCodecButNotItsImpairment)
{
    r_of(4, 0, 0, 0);
    set_default_values();
    emodel_set_delay(0, 80); // codec 4's 30 ms still count
    EXPECT_NEAR(compute_r(), g107_r({.T = 110, .Tr = 220, .Ta = 110}), 0.01);
}

struct MosCase : kit::NamedRow {
    float r;
    float mos;
};

class EmodelMos : public testing::TestWithParam<MosCase> {};

TEST_P(EmodelMos, RoundsToTwoDecimals)
{
    EXPECT_FLOAT_EQ(compute_mos(GetParam().r), GetParam().mos);
}

const MosCase mos_cases[] = {
    {"Negative", -3, 1.0f},    {"Zero", 0, 1.0f},         {"Fifty", 50, 2.58f}, {"Sixty", 60, 3.1f},
    {"Default", 93.2f, 4.41f}, {"Hundred", 100, 4.5f},    {"Above", 120, 4.5f},
    // The polynomial dips below 1 for small R: 0.9888 rounds to 0.99.
    {"DipBelowOne", 3.2f, 1.0f},
};

INSTANTIATE_TEST_SUITE_P(AnnexB, EmodelMos, testing::ValuesIn(mos_cases), kit::RowName());
