// The pictures' file names: their serial codes and extensions.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "output/bmp.h"
#include "output/picture.h"
#include "support/bmp_reader.h"

namespace {

// Checks how a picture's serial number becomes two characters and how these join a prefix and the
// format's extension to form a file name. Both tests run tables of cases through functions that
// write into a buffer of the caller's.
TEST(SerialCode, RunsFromHexadecimalOnToZ) {
    // The second character is serial % 16 in hexadecimal; the first is serial / 16, which goes on
    // past F to Z. So 566 = 35 * 16 + 6 gives Z6.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, "00"}, {9, "09"}, {10, "0A"}, {16, "10"}, {89, "59"}, {160, "A0"},
        {209, "D1"}, {255, "FF"}, {256, "G0"}, {566, "Z6"}, {575, "ZF"},
    };
    for (const auto& [serial, expected] : cases) {
        char code[2];
        serial_code(serial, code);
        // The code has no terminating zero, so its length is given.
        EXPECT_EQ(std::string(code, 2), expected) << serial;
    }
}

TEST(PictureFileName, IsPrefixSerialCodeAndExtension) {
    const std::vector<std::tuple<PictureFormat, const char*, int32_t, std::string>> cases = {
        {PictureFormat::bmp, "EVEGR_", 566, "EVEGR_Z6.BMP"}, {PictureFormat::bmp, "FGTGR_", 89, "FGTGR_59.BMP"},
        {PictureFormat::bmp, "SDDAT_", 10, "SDDAT_0A.BMP"},  {PictureFormat::png, "EVEGR_", 10, "EVEGR_0A.PNG"},
        {PictureFormat::png, "SDDAT_", 209, "SDDAT_D1.PNG"},
    };
    for (const auto& [format, prefix, serial, expected] : cases) {
        char name[PICTURE_NAME_SIZE];
        picture_file_name(format, prefix, serial, name);
        EXPECT_EQ(std::string(name), expected);
    }
}

}  // namespace
