// The file formats the pictures may be written in.
#pragma once

enum class PictureFormat {
    bmp,  // uncompressed Windows bitmap, the default
    png,  // palette PNG
};

// The zlib level of PNG files when the command line gives none.
inline constexpr int DEFAULT_PNG_LEVEL = 1;
