// The file formats the pictures may be written in, and the level of PNG
// files when the command line is given none.
#pragma once

enum class PictureFormat {
    bmp,  // uncompressed Windows bitmap, the default
    png,  // palette PNG
};

// The PNG level when the command line gives none: libdeflate's fastest, which
// still finds the repeated strings that every kind of picture is full of
// (measured on the sample disc and on the photo disc by scripts/bench-png), since
// packing is most of a PNG run's time. The writers take the level they are given.
inline constexpr int DEFAULT_PNG_LEVEL = 1;
