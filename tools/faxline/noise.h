// Noise on the virtual fax line, and a recording of what the line carried.
//
// White Gaussian noise (spandsp's generator) of a chosen level in dBm0 is
// added to the audio arriving at each end, but only while the other end is
// sending: a silent line stays silent, so the modems' silence and carrier
// detection work as on a quiet telephone line. Bursts raise the noise to
// another level for chosen moments of the call. The random source is seeded,
// and a noise sample is drawn only for a sample that carries sound, so the
// same seed lays the same noise over the same signals, whatever the silences
// between them lasted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A stretch of the call at the burst level: line time in seconds from the
// moment the call connected (counted in samples, as the modems hear it).
struct NoiseBurst {
    double Start = 0;
    double Length = 0;
};

struct NoiseSettings {
    bool Steady = false;           // noise at Level whenever a signal is on the line
    double Level = 0;              // dBm0
    double BurstLevel = -10;       // dBm0 during a burst
    std::vector<NoiseBurst> Bursts;
    int Seed = 1;                  // the random source, 0..NoiseSeedLimit
    std::string RecordFile;        // a WAV file of both directions, clean and as heard
};
extern NoiseSettings Noise;

constexpr int NoiseSeedLimit = 59999;

// Command-line values: false when the text is not one (the caller reports it).
bool NoiseLevelValue(const char* text, double& level);        // -90..+3 dBm0
bool NoiseSeedValue(const char* text, int& seed);
bool NoiseBurstValues(const char* list, std::vector<NoiseBurst>& bursts);   // AT:LENGTH,...

// Opens the recording (false when it cannot be written). Call once the
// settings are complete, before the first call connects.
bool NoiseOpenRecording();

// Line time zero: the call has connected. Starts the random sources afresh.
void NoiseCallStarts(int sampleRate);

// One chunk of audio arriving at an end: 0 is the DTE's modem (the first
// modem), 1 the fax terminal (the second modem in pair mode). Adds the noise
// in place. Each chunk of the call passes once in each direction, towards 1
// first, then towards 0.
void NoiseOnArrival(int towards, int16_t* amp, int samples);

// Finishes the recording (its header gets the lengths).
void NoiseCloseRecording();
