// The file formats the pictures may be written in, and the level of PNG
// files when the command line is given none.
#pragma once

enum class PictureFormat {
    bmp,  // uncompressed Windows bitmap, the default
    png,  // palette PNG
};

// The zlib level of PNG files when the command line gives none: the fastest,
// since packing is most of a PNG run's time. The writers take the level they
// are given.
inline constexpr int DEFAULT_PNG_LEVEL = 1;
