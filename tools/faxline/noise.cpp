#include "noise.h"

#include <spandsp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

NoiseSettings Noise;

namespace {

// A sample counts as sound when it stands above this (about -60 dBm0 at its
// peak); the noise stays on this many samples after the last one, bridging
// a waveform's zero crossings (5 ms).
constexpr int SoundThreshold = 16;
constexpr int HangoverSamples = 40;

// spandsp's generator reduces its seed modulo 259,200: four seeds this far
// apart (one per direction, steady and burst) never meet.
constexpr int SeedStride = NoiseSeedLimit + 1;

struct Direction {
    awgn_state_t* Steady = nullptr;
    awgn_state_t* Burst = nullptr;
    long Sample = 0;               // line time: samples since the call connected
    int Hangover = 0;              // samples the noise stays on after the last sound
};
Direction Towards[2];
int Rate = 8000;

// The recording: 16-bit WAV, four channels, from the call's start to its end.
// 1 and 2: towards the fax terminal (second modem) as sent and as heard; 3 and
// 4: towards the DTE's modem as sent and as heard. Heard minus sent is the
// noise the line added.
struct Recording {
    FILE* File = nullptr;
    long Frames = 0;
    std::vector<int16_t> Sent[2];
    std::vector<int16_t> Heard[2];
};
Recording Tap;

constexpr int TapChannels = 4;

void PutLittle(FILE* f, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) std::fputc(int((value >> (8 * i)) & 0xFF), f);
}

// The 44-byte header of a PCM WAV file holding `frames` frames.
void WriteWavHeader(FILE* f, long frames) {
    const uint32_t data = uint32_t(frames) * TapChannels * 2;
    std::fseek(f, 0, SEEK_SET);
    std::fputs("RIFF", f);
    PutLittle(f, 36 + data, 4);
    std::fputs("WAVEfmt ", f);
    PutLittle(f, 16, 4);
    PutLittle(f, 1, 2);                          // PCM
    PutLittle(f, TapChannels, 2);
    PutLittle(f, uint32_t(Rate), 4);
    PutLittle(f, uint32_t(Rate) * TapChannels * 2, 4);
    PutLittle(f, TapChannels * 2, 2);
    PutLittle(f, 16, 2);
    std::fputs("data", f);
    PutLittle(f, data, 4);
}

void RecordChunk(int towards, const int16_t* sent, const int16_t* heard, int samples) {
    if (!Tap.File) return;
    Tap.Sent[towards].assign(sent, sent + samples);
    Tap.Heard[towards].assign(heard, heard + samples);
    if (towards != 0) return;
    // Both directions of this chunk are in: one frame per sample.
    const size_t n = std::min(Tap.Sent[1].size(), Tap.Sent[0].size());
    for (size_t i = 0; i < n; i++) {
        const int16_t frame[TapChannels] = {Tap.Sent[1][i], Tap.Heard[1][i], Tap.Sent[0][i], Tap.Heard[0][i]};
        for (int16_t v : frame) PutLittle(Tap.File, uint16_t(v), 2);
    }
    Tap.Frames += long(n);
    Tap.Sent[1].clear();
    Tap.Heard[1].clear();
}

bool InBurst(long sample) {
    const double t = double(sample) / Rate;
    for (const NoiseBurst& b : Noise.Bursts)
        if (t >= b.Start && t < b.Start + b.Length) return true;
    return false;
}

int16_t Saturate(int v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

} // namespace

bool NoiseLevelValue(const char* text, double& level) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!end || end == text || *end || !(v >= -90 && v <= 3)) return false;
    level = v;
    return true;
}

bool NoiseSeedValue(const char* text, int& seed) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || end == text || *end || v < 0 || v > NoiseSeedLimit) return false;
    seed = int(v);
    return true;
}

bool NoiseBurstValues(const char* list, std::vector<NoiseBurst>& bursts) {
    bursts.clear();
    const char* p = list;
    for (;;) {
        char* end = nullptr;
        NoiseBurst b;
        b.Start = std::strtod(p, &end);
        if (end == p || *end != ':' || !(b.Start >= 0)) return false;
        p = end + 1;
        b.Length = std::strtod(p, &end);
        if (end == p || !(b.Length > 0 && b.Length <= 600)) return false;
        bursts.push_back(b);
        if (*end == '\0') return true;
        if (*end != ',') return false;
        p = end + 1;
    }
}

bool NoiseOpenRecording() {
    if (Noise.RecordFile.empty()) return true;
    Tap.File = std::fopen(Noise.RecordFile.c_str(), "wb");
    if (!Tap.File) return false;
    WriteWavHeader(Tap.File, 0);
    return true;
}

void NoiseCallStarts(int sampleRate) {
    Rate = sampleRate;
    for (int d = 0; d < 2; d++) {
        Direction& dir = Towards[d];
        if (dir.Steady) awgn_free(dir.Steady);
        if (dir.Burst) awgn_free(dir.Burst);
        dir = Direction{};
        // awgn_init_dbm0 sets the generator's RMS so that spandsp's own power
        // meter reads the level in dBm0 (0 dBov, a full-scale square wave, is
        // +6.16 dBm0).
        if (Noise.Steady) dir.Steady = awgn_init_dbm0(nullptr, Noise.Seed + SeedStride * d, float(Noise.Level));
        if (!Noise.Bursts.empty())
            dir.Burst = awgn_init_dbm0(nullptr, Noise.Seed + SeedStride * (2 + d), float(Noise.BurstLevel));
    }
}

void NoiseOnArrival(int towards, int16_t* amp, int samples) {
    Direction& dir = Towards[towards];
    std::vector<int16_t> sent;
    if (Tap.File) sent.assign(amp, amp + samples);
    if (dir.Steady || dir.Burst) {
        for (int i = 0; i < samples; i++, dir.Sample++) {
            if (amp[i] > SoundThreshold || amp[i] < -SoundThreshold) dir.Hangover = HangoverSamples;
            if (dir.Hangover == 0) continue;
            dir.Hangover--;
            // Both sources advance on every sample with sound, so the steady
            // noise lies the same over the signals with or without bursts.
            int n = dir.Steady ? awgn(dir.Steady) : 0;
            if (dir.Burst) {
                const int hit = awgn(dir.Burst);
                if (InBurst(dir.Sample)) n = hit;
            }
            amp[i] = Saturate(amp[i] + n);
        }
    } else {
        dir.Sample += samples;
    }
    if (Tap.File) RecordChunk(towards, sent.data(), amp, samples);
}

void NoiseCloseRecording() {
    if (!Tap.File) return;
    WriteWavHeader(Tap.File, Tap.Frames);
    std::fclose(Tap.File);
    Tap.File = nullptr;
}
