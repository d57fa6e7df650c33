#pragma once
// Damaged JPEG pictures that still frame like the device's pictures: each
// begins FF D8 FF DB and ends FF D9, so the stream framing hands it on and the
// decoder is the one to refuse it.
#include <cstdint>
#include <string>
#include <vector>

struct JpegDamage {
    const char* name;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t>& good);
};

// Every kind of damage the tests feed: broken frame headers (zero or huge
// size, bad precision, component count and sampling), a broken quantisation
// table, a segment length running past the end, a missing frame header, a
// scan cut short or overwritten with noise.
const std::vector<JpegDamage>& JpegDamageKinds();
