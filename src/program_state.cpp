#include "program_state.h"

#include <cstdlib>

uint8_t* in_buf = nullptr;
int32_t in_len = 0;
uint8_t* image_buf = nullptr;
uint8_t palette[PALETTE_SIZE];
int32_t pic_width = 0;
int32_t pic_height = 0;

// The zero lead in front of image_buf; image_buf points just past it.
static uint8_t* image_block = nullptr;

bool allocate_buffers() {
    // calloc: no uninitialised byte can ever reach an output file.
    image_block = static_cast<uint8_t*>(std::calloc(1, WINDOW_SIZE + IMAGE_BUF_SIZE));
    in_buf = static_cast<uint8_t*>(std::calloc(1, IN_BUF_SIZE));
    if (image_block == nullptr || in_buf == nullptr) return false;
    image_buf = image_block + WINDOW_SIZE;
    in_len = 0;
    return true;
}

void release_buffers() {
    std::free(in_buf);
    in_buf = nullptr;
    std::free(image_block);
    image_block = nullptr;
    image_buf = nullptr;
}
