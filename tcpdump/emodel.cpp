/*
 * Rates a call by starting from a signal-to-noise ratio and subtracting one impairment term after
 * another, all read from a single shared parameter block. The setters only store values; compute_r
 * does the work, handing the noise result and the sidetone term to the helpers that need them.
 * Loading the defaults also resets impairment, loss and delay, so it has to precede the other
 * setters. compute_mos uses nothing but its argument.
 */
#include "emodel.h"

#include <cmath>

namespace {

// The designated initialisers in set_default_values must follow this field order.
struct tEmodelParams {
    int32_t codec;
    int32_t SLR;
    int32_t RLR;
    int32_t STMR;
    int32_t Ds;
    int32_t Dr;
    int32_t TELR;
    int32_t WEPL;
    int32_t T;
    int32_t Tr;
    int32_t Ta;
    int32_t qdu;
    int32_t Ie;
    float Bpl;
    float Ppl;
    int32_t BurstR;
    int32_t Nc;
    int32_t Nfor;
    int32_t Ps;
    int32_t Pr;
    int32_t A;
};

// emodel_set_codec copies Ie and Bpl into the block, while delay_ms is looked up later by
// emodel_set_delay through the stored codec number.
struct tCodecRow {
    int32_t Ie;
    float Bpl;
    int32_t delay_ms;
};

// Indexed by the codec number that the voice program reports.
const tCodecRow codec_table[EMODEL_NOF_CODECS] = {
    {0, 1.0f, 0},   {0, 4.3f, 20},  {0, 4.3f, 20},  {20, 10.0f, 0}, {11, 32.0f, 30},
    {15, 16.1f, 38}, {7, 1.0f, 20},  {10, 19.0f, 20}, {10, 19.0f, 20}, {10, 19.0f, 20},
    {10, 19.0f, 20}, {7, 1.0f, 20},  {0, 1.0f, 0},   {0, 1.0f, 0},   {0, 1.0f, 0},
};

tEmodelParams emodel;

// The basic signal-to-noise ratio and the total noise it comes from.
struct tNoise {
    float No;
    float Ro;
};

// Noise levels are in dB, so they are added as powers and turned back. With the defaults Nfo is
// -64 + 2 = -62, the strongest of the four; No comes to about -61.2 and Ro to about 94.8.
tNoise basic_signal_to_noise(float OLR)
{
    const tEmodelParams& p = emodel;
    float Nos = float(p.Ps - p.SLR - p.Ds - 100 + 0.004 * std::pow(p.Ps - OLR - p.Ds - 14, 2.0));
    float Pre = float(p.Pr + 10 * std::log10(1 + std::pow(10.0, (10.0 - p.STMR - p.Dr) / 10)));
    float Nor = float(p.RLR - 121 + Pre + 0.008 * std::pow(Pre - 35.0, 2.0));
    float Nfo = float(p.Nfor + p.RLR);
    float No = float(10 * std::log10(std::pow(10.0, p.Nc / 10.0) + std::pow(10.0, Nos / 10.0) +
                                     std::pow(10.0, Nor / 10.0) + std::pow(10.0, Nfo / 10.0)));
    float Ro = float(15 - 1.5 * (p.SLR + No));
    return {No, Ro};
}

// Sidetone impairment Ist, needed on its own by the echo terms.
float sidetone_impairment()
{
    const tEmodelParams& p = emodel;
    float STMRo = float(-10 * std::log10(std::pow(10.0, -p.STMR / 10.0) +
                                         std::exp(-p.T / 4.0) * std::pow(10.0, -p.TELR / 10.0)));
    return float(12 * std::pow(1 + std::pow((STMRo - 13) / 6.0, 8.0), 1.0 / 8) -
                 28 * std::pow(1 + std::pow((STMRo + 1) / 19.4, 35.0), 1.0 / 35) -
                 13 * std::pow(1 + std::pow((STMRo - 3) / 33.0, 13.0), 1.0 / 13) + 29);
}

float simultaneous_impairment(float OLR, const tNoise& noise, float Ist)
{
    tEmodelParams& p = emodel;
    float Xolr = float(OLR + 0.2 * (64 + noise.No - p.RLR));
    float Iolr = float(20 * (std::pow(1 + std::pow(Xolr / 8.0, 8.0), 1.0 / 8) - Xolr / 8.0));
    // Keeps log10 below away from zero or negative input. The correction is written back to the
    // shared block, hence the non-const reference.
    if (p.qdu < 1)
        p.qdu = 1;
    float Q = float(37 - 15 * std::log10(double(p.qdu)));
    float G = float(1.07 + 0.258 * Q + 0.0602 * Q * Q);
    float Iq = float(15 * std::log10(1 + std::pow(10.0, (noise.Ro - 100) / 15.0 + 46 / 8.4 - G / 9.0) +
                                     std::pow(10.0, 46 / 30.0 - G / 40.0)));
    return Iolr + Ist + Iq;
}

float talker_echo_impairment(const tNoise& noise, float Ist)
{
    const tEmodelParams& p = emodel;
    double T = p.T;
    float TERV = float(p.TELR - 40 * std::log10((1 + T / 10) / (1 + T / 150)) + 6 * std::exp(-0.3 * T * T));
    if (p.STMR < 9)
        TERV += Ist / 2;
    float Roe = float(-1.5 * (noise.No - p.RLR));
    float Re = float(80 + 2.5 * (TERV - 14));
    // The last factor is 0 at T = 0, so without delay there is no talker echo, and it nears 1
    // within a few ms.
    float Idte = float(((Roe - Re) / 2.0 + std::sqrt(std::pow(Roe - Re, 2.0) / 4 + 100) - 1) * (1 - std::exp(-T)));
    if (p.STMR > 20)
        Idte = float(std::sqrt(double(Idte) * Idte + double(Ist) * Ist));
    return Idte;
}

float listener_echo_impairment(const tNoise& noise)
{
    const tEmodelParams& p = emodel;
    // The + 1 keeps the negative power finite when Tr is 0.
    float Rle = float(10.5 * (p.WEPL + 7) * std::pow(p.Tr + 1.0, -0.25));
    return float((noise.Ro - Rle) / 2.0 + std::sqrt(std::pow(noise.Ro - Rle, 2.0) / 4 + 169));
}

float absolute_delay_impairment()
{
    const tEmodelParams& p = emodel;
    // The early return also keeps log2 from seeing 0. There is no jump at the limit: X = 0 gives
    // 25 * (1 - 3 + 2) = 0, while Ta = 200 gives X = 1 and about 3.0.
    if (p.Ta <= 100)
        return 0;
    float X = float(std::log2(p.Ta / 100.0));
    return float(25 * (std::pow(1 + std::pow(X, 6.0), 1.0 / 6) - 3 * std::pow(1 + std::pow(X / 3.0, 6.0), 1.0 / 6) + 2));
}

float effective_equipment_impairment()
{
    const tEmodelParams& p = emodel;
    // Without loss only Ie remains. Codec 4 (Ie 11, Bpl 32) at 8 % loss gives 11 + 84 * 8 / (8 +
    // 32) = 27.8.
    return p.Ie + (95 - p.Ie) * p.Ppl / (p.Ppl / p.BurstR + p.Bpl);
}

} // namespace

void set_default_values()
{
    // Saved because the assignment below replaces the whole block, and emodel_set_delay still
    // needs the number as its table index.
    int32_t codec = emodel.codec;
    emodel = tEmodelParams{
        .codec = codec,
        .SLR = 8,
        .RLR = 2,
        .STMR = 15,
        .Ds = 3,
        .Dr = 3,
        .TELR = 65,
        .WEPL = 110,
        .T = 0,
        .Tr = 0,
        .Ta = 0,
        .qdu = 1,
        .Ie = 0,
        .Bpl = 1.0f,
        .Ppl = 0.0f,
        .BurstR = 1,
        .Nc = -70,
        .Nfor = -64,
        .Ps = 35,
        .Pr = 35,
        .A = 0,
    };
}

int emodel_set_codec(uint8_t codec)
{
    // Checked before anything is stored, so emodel.codec stays a valid index for emodel_set_delay.
    if (codec >= EMODEL_NOF_CODECS)
        return -1;
    emodel.codec = codec;
    emodel.Ie = codec_table[codec].Ie;
    emodel.Bpl = codec_table[codec].Bpl;
    return 0;
}

void emodel_set_ppl(float ppl) { emodel.Ppl = ppl; }

void emodel_set_delay(uint16_t round_trip_ms, uint16_t jitter_buffer_ms)
{
    // Integer halving drops the odd millisecond: codec 5 with 101 and 40 gives 38 + 50 + 40 = 128.
    // The sum is formed in int, so large 16-bit inputs don't wrap.
    int32_t d = codec_table[emodel.codec].delay_ms + round_trip_ms / 2 + jitter_buffer_ms;
    emodel.T = d;
    emodel.Ta = d;
    emodel.Tr = 2 * d;
}

float compute_r()
{
    float OLR = float(emodel.SLR + emodel.RLR);
    tNoise noise = basic_signal_to_noise(OLR);
    float Ist = sidetone_impairment();
    float Is = simultaneous_impairment(OLR, noise, Ist);
    float Idte = talker_echo_impairment(noise, Ist);
    float Idle = listener_echo_impairment(noise);
    float Idd = absolute_delay_impairment();
    float Ie_eff = effective_equipment_impairment();
    return noise.Ro - Is - (Idte + Idle + Idd) - Ie_eff + float(emodel.A);
}

float compute_mos(float r)
{
    if (r < 0)
        return 1.0f;
    if (r > 100)
        return 4.5f;
    float product = r * (r - 60) * (100 - r) * 7;
    float sum = float(1 + 0.035 * r + product * 1e-6);
    // Adding 0.5 and truncating rounds to hundredths: R 93.2 gives about 440.9, hence 441 and
    // 4.41.
    float hundredths = sum * 100.0f;
    float mos = float(int(hundredths + 0.5)) / 100.0f;
    return mos < 1.0f ? 1.0f : mos;
}
