// E-model of ITU-T G.107 (the edition with the burst ratio in the effective
// equipment impairment factor): rates a voice call's transmission quality as
// the rating factor R and turns R into a mean opinion score (Annex B).
// One task-wide parameter block: load the defaults, set the codec, then the
// delays and the packet loss, then compute R and the MOS. The codec comes
// before the delay, since the delay includes the codec's own delay.
#pragma once

#include <cstdint>

constexpr uint8_t EMODEL_NOF_CODECS = 15;

// Loads the defaults into every parameter but the codec.
void set_default_values();
// Takes the codec's equipment impairment factor and packet-loss robustness
// from the codec table; a codec number outside the table is refused with
// -1 and leaves the block as it was.
int emodel_set_codec(uint8_t codec);
// Random packet-loss probability, percent.
void emodel_set_ppl(float ppl);
// Mean one-way delay = codec delay + half the round trip (whole ms) +
// jitter-buffer delay; it is taken for the echo path and as the absolute
// delay, and twice it as the 4-wire loop's round trip.
void emodel_set_delay(uint16_t round_trip_ms, uint16_t jitter_buffer_ms);
float compute_r();
// MOS of R, to two decimals: 1.0 below R 0, 4.5 above R 100.
float compute_mos(float r);
