// The file formats the pictures may be written in, and the zlib level of PNG
// files when the command line is given none.
#pragma once

enum class PictureFormat {
    bmp,  // uncompressed Windows bitmap, the default
    png,  // palette PNG
};

// The fastest level: it packs the disc's pictures nearly as tightly as the
// slower ones, and packing is most of a PNG run's time. The command line
// gives every run its level; the writers take the level they are given.
inline constexpr int DEFAULT_PNG_LEVEL = 1;
