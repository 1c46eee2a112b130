// The program state shared by the driver, the decoder and the bitmap writer.
// The driver owns all of it for the whole run; the decoder fills image_buf from
// in_buf, the writer reads image_buf, palette and the picture size.
#pragma once

#include <cstdint>

inline constexpr int32_t SECTOR_SIZE = 2048;
inline constexpr int32_t IN_BUF_SIZE = 262144;     // 128 sectors, more than the largest member
inline constexpr int32_t IMAGE_BUF_SIZE = 307200;  // more than a decoded 320 x 224 picture
inline constexpr int32_t PALETTE_SIZE = 512;       // 256 colour words
inline constexpr int32_t WINDOW_SIZE = 4096;       // the decoder's sliding window

extern uint8_t* in_buf;     // IN_BUF_SIZE bytes of compressed archive data
extern int32_t in_len;      // bytes that the last archive read delivered into in_buf
extern uint8_t* image_buf;  // IMAGE_BUF_SIZE bytes of decoded data, preceded by
                            // WINDOW_SIZE zero bytes that stand for the decoder's empty window
extern uint8_t palette[PALETTE_SIZE];  // colour words, most significant byte first
extern int32_t pic_width;
extern int32_t pic_height;

// Allocates both buffers zeroed (image_buf first, then in_buf; both requests are
// made before either is tested). Returns false when either is refused.
bool allocate_buffers();
// Releases in_buf, then image_buf.
void release_buffers();
