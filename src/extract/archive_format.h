// The picture archives hold no sizes: member i of each archive occupies entry i
// of its table in whole 2048-byte sectors, members back to back from byte 0.
#pragma once

#include <cstdint>

inline constexpr int32_t EVENT_COUNT = 567;
inline constexpr int32_t FIGHT_COUNT = 90;

extern const uint8_t EVENT_SECTORS[EVENT_COUNT];
extern const uint8_t FIGHT_SECTORS[FIGHT_COUNT];
