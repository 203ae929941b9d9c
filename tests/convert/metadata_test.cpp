// The camera's metadata survives the conversion: a RAF with a full EXIF set
// goes through the console program, and exiftool and exiv2 must find the
// same values in the DNG's IFD 0, Exif and GPS directories as in the RAF,
// and the mapped names in its XMP.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/convert/conversion_checks.h"
#include "tests/support/command.h"
#include "tools/rafwriter/raf_writer.h"

namespace fs = std::filesystem;

namespace {

using kv::test_support::command_output;
using kv::test_support::command_result;
using kv::test_support::run_command;

// Fixture whose helpers write a RAF carrying the full EXIF set, convert it beside itself, and read
// exiftool's tags back from either file for comparison.
class CameraMetadata : public kv::convert_tests::conversion_folder_test {
protected:
    // A small high-ISO Bayer RAF (the short path) with the full EXIF set.
    fs::path write_raf(const std::string& name, kv::rafwriter::raf_layout* layout = nullptr)
    {
        // No size is overridden, so the preset's dimensions stand; only the ISO and the full EXIF
        // set change.
        kv::rafwriter::raf_description d;
        EXPECT_TRUE(kv::rafwriter::preset_description("bayer-small", &d));
        d.iso = 12800;
        d.full_exif = true;
        const fs::path raf = dir / name;
        std::string error;
        // The RAF is built in memory rather than written directly, so a caller's layout can
        // receive the positions of the EXIF entries; with nullptr no layout is filled.
        std::vector<uint8_t> bytes = kv::rafwriter::build_raf(d, kv::rafwriter::make_scene_mosaic(d), layout, &error);
        EXPECT_FALSE(bytes.empty()) << error;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before anyone reads it.
        std::ofstream(raf, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return raf;
    }

    // Converts with every noise-reduction and sharpening option off, at 16 bits.
    fs::path convert(const fs::path& raf, const std::string& extra = "")
    {
        const std::string program = std::string(KV_BUILD_ROOT) + "/app/kelvane";
        const command_result r =
            run_command("'" + program + "' --prefs '" + (dir / "prefs").string() + "'" +
                        " --set rawOptions_luminanceNoiseReductionLevel=1 --set rawOptions_colorNoiseReductionLevel=1"
                        " --set rawOptions_sharpeningLevel=1 --set dngOptions_compressionOption=90 " +
                        extra + " '" + raf.string() + "' 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        // The DNG is expected beside the RAF with the extension replaced: DSCF0002.RAF becomes
        // DSCF0002.dng.
        fs::path dng = raf;
        dng.replace_extension(".dng");
        EXPECT_TRUE(fs::exists(dng)) << r.out;
        return dng;
    }

    // exiftool's "[Group] Tag: value" lines as a map of "Group:Tag" to value.
    static std::map<std::string, std::string> tags(const fs::path& file, const std::string& options = "")
    {
        std::map<std::string, std::string> out;
        // -G1 prints the family-1 group in brackets, -s prints the short tag names these keys use,
        // -n prints raw numbers instead of formatted ones, and -a keeps duplicate tags.
        std::istringstream lines(command_output("exiftool -a -G1 -s -n " + options + " '" + file.string() + "'"));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t close = line.find(']'), colon = line.find(" : ");
            // Lines that are empty, lack the bracket or lack " : " are skipped; the empty check
            // comes first so line[0] is only read on a non-empty line.
            if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos)
                continue;
            // A line "[ExifIFD] ISO  : 12800" gives group "ExifIFD", name " ISO " before trimming,
            // and value "12800".
            std::string group = line.substr(1, close - 1);
            std::string name = line.substr(close + 1, colon - close - 1);
            // A name made only of spaces ends up empty rather than failing: find_first_not_of
            // gives npos, which erases everything, and npos + 1 wraps to 0 on the second erase.
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            // colon + 3 skips " : ". With -a, duplicate keys can occur, and emplace keeps the
            // first one seen.
            out.emplace(group + ":" + name, line.substr(colon + 3));
        }
        return out;
    }
};

// Every tag of the camera set, by the directory it lives in.
const char* const exif_tags[] = {
    "ExifIFD:ExposureTime",
    "ExifIFD:FNumber",
    "ExifIFD:ExposureProgram",
    "ExifIFD:ISO",
    "ExifIFD:SensitivityType",
    "ExifIFD:DateTimeOriginal",
    "ExifIFD:CreateDate",
    "ExifIFD:OffsetTimeOriginal",
    "ExifIFD:OffsetTimeDigitized",
    "ExifIFD:SubSecTimeOriginal",
    "ExifIFD:SubSecTimeDigitized",
    "ExifIFD:ShutterSpeedValue",
    "ExifIFD:ApertureValue",
    "ExifIFD:ExposureCompensation",
    "ExifIFD:MaxApertureValue",
    "ExifIFD:MeteringMode",
    "ExifIFD:Flash",
    "ExifIFD:FocalLength",
    "ExifIFD:FocalLengthIn35mmFormat",
    "ExifIFD:OwnerName",
    "ExifIFD:SerialNumber",
    "ExifIFD:LensInfo",
    "ExifIFD:LensMake",
    "ExifIFD:LensModel",
    "ExifIFD:LensSerialNumber",
    "GPS:GPSVersionID",
    "GPS:GPSLatitudeRef",
    "GPS:GPSLatitude",
    "GPS:GPSLongitudeRef",
    "GPS:GPSLongitude",
    "GPS:GPSAltitudeRef",
    "GPS:GPSAltitude",
    "GPS:GPSTimeStamp",
    "GPS:GPSDateStamp",
    "GPS:GPSMapDatum",
    "IFD0:Make",
    "IFD0:Model",
    "IFD0:ModifyDate",
    "IFD0:Artist",
    "IFD0:Copyright",
};

TEST_F(CameraMetadata, EveryCameraTagReachesTheDngDirectoriesAndItsXmp)
{
    const fs::path raf = write_raf("DSCF0001.RAF");
    const fs::path dng = convert(raf);
    // Both files are parsed with the same options, so values can be compared as text.
    const auto before = tags(raf);
    const auto after = tags(dng);
    for (const char* tag : exif_tags) {
        // ASSERT stops the test at the first missing tag, before at() could throw on it.
        ASSERT_TRUE(before.count(tag)) << tag << " missing from the RAF";
        ASSERT_TRUE(after.count(tag)) << tag << " missing from the DNG";
        if (std::string(tag) == "GPS:GPSLatitude" || std::string(tag) == "GPS:GPSLongitude") {
            // Seconds travel through the XMP's decimal minutes.
            EXPECT_NEAR(std::stod(after.at(tag)), std::stod(before.at(tag)), 1e-7) << tag;
        } else {
            // Every other tag must match the RAF's numeric text exactly.
            EXPECT_EQ(after.at(tag), before.at(tag)) << tag;
        }
    }
    // IFD0's Software names the converting program, its version and platform, not the camera's
    // firmware.
    EXPECT_EQ(after.at("IFD0:Software"), "Ostrana Kelvane 1.6.7 (Linux)");

    // The XMP carries them under the mapped names.
    const char* const xmp[][2] = {
        {"XMP-exif:ExposureTime", "0.004"},
        {"XMP-exif:FNumber", "2.8"},
        {"XMP-exif:ISO", "12800"},
        {"XMP-exif:SensitivityType", "1"},
        {"XMP-exif:ExposureCompensation", "-0.666666666666667"},
        {"XMP-exif:FocalLength", "35"},
        {"XMP-exif:FlashFired", "False"},
        {"XMP-exif:DateTimeOriginal", "2026:05:04 10:11:12.120+02:00"},
        {"XMP-xmp:CreateDate", "2026:05:04 10:11:12.120+02:00"},
        {"XMP-exif:LensMake", "FUJIFILM"},
        {"XMP-aux:Lens", "XF18-55mmF2.8-4 R LM OIS"},
        {"XMP-aux:SerialNumber", "5ZA12345"},
        {"XMP-aux:OwnerName", "Jane Doe"},
        {"XMP-aux:LensSerialNumber", "12A34567"},
        {"XMP-exif:GPSAltitude", "35.1"},
        {"XMP-tiff:Artist", "Jane Doe"},
    };
    // Values are exiftool's -n forms; for example, an exposure compensation of minus two thirds
    // prints as -0.666666666666667.
    for (const auto& [tag, value] : xmp) {
        ASSERT_TRUE(after.count(tag)) << tag;
        EXPECT_EQ(after.at(tag), value) << tag;
    }

    // -validate reports ": OK" only when no problems are found, -m leaves minor errors out, and
    // -warning prints each finding; both checks must hold.
    const command_result verdict = run_command("exiftool -m -validate -warning -a '" + dng.string() + "' 2>&1");
    EXPECT_NE(verdict.out.find(": OK"), std::string::npos) << verdict.out;
    EXPECT_EQ(verdict.out.find("Warning"), std::string::npos) << verdict.out;

    // exiv2 must be able to read the same file; only the keys' presence is checked, and its stderr
    // is discarded.
    const std::string exiv2 = command_output("exiv2 -pa '" + dng.string() + "' 2>/dev/null");
    for (const char* key : {"Exif.Photo.ExposureTime", "Exif.Photo.LensModel", "Exif.GPSInfo.GPSLatitude",
                            "Exif.Image.Artist", "Xmp.exif.FNumber"})
        EXPECT_NE(exiv2.find(key), std::string::npos) << key << "\n" << exiv2;
}

TEST_F(CameraMetadata, KeepExifOffLeavesNoExifDirectoryAndOverridesReachIfd0)
{
    const fs::path raf = write_raf("DSCF0002.RAF");
    const fs::path dng = convert(raf, "--set dngOptions_preserveExif=NO --set dngOptions_overwriteMake=YES"
                                      " --set dngOptions_make=Acme --set dngOptions_overwriteModel=YES"
                                      " --set dngOptions_model=Rocket");
    const auto after = tags(dng);
    // rfind(prefix, 0) == 0 is a starts-with test, so no Exif, GPS or XMP-exif tag may remain
    // anywhere.
    for (const auto& [tag, value] : after) {
        EXPECT_NE(tag.rfind("ExifIFD:", 0), 0u) << tag;
        EXPECT_NE(tag.rfind("GPS:", 0), 0u) << tag;
        EXPECT_NE(tag.rfind("XMP-exif:", 0), 0u) << tag;
    }
    // The overrides replace the camera's make and model in IFD 0 even though the EXIF is dropped.
    EXPECT_EQ(after.at("IFD0:Make"), "Acme");
    EXPECT_EQ(after.at("IFD0:Model"), "Rocket");
}

TEST_F(CameraMetadata, DamagedExifEntriesAreLeftOutAndTheFileStillConverts)
{
    // Filled by build_raf with the file position of each IFD entry, keyed by tag.
    kv::rafwriter::raf_layout layout;
    const fs::path raf = write_raf("DSCF0003.RAF", &layout);
    {
        // The GPS pointer and the lens model's value offset point far past
        // the end of the block; the rest of it stays readable.
        std::fstream f(raf, std::ios::in | std::ios::out | std::ios::binary);
        const char far[4] = {'\xF0', '\xFF', '\xFF', '\x7F'};
        for (uint16_t tag : {uint16_t(0x8825), uint16_t(0xA434)}) {
            // A tag missing from the layout ends the test, since at() would otherwise throw.
            ASSERT_TRUE(layout.ifd_entries.count(tag)) << tag;
            // Taking the recorded position as the start of a TIFF directory entry, the offset of 8
            // skips its tag, type and count to reach the four-byte value-or-offset field, and the
            // write replaces all four bytes.
            f.seekp(std::streamoff(layout.ifd_entries.at(tag) + 8));
            f.write(far, 4);
        }
    }
    // The fstream was closed when its block ended, so the damaged bytes are on disk before the
    // conversion reads them.
    const fs::path dng = convert(raf);
    const auto after = tags(dng);
    // The two damaged entries are gone from both the Exif IFD and the XMP, along with the GPS
    // values reached through the damaged pointer.
    EXPECT_FALSE(after.count("ExifIFD:LensModel"));
    EXPECT_FALSE(after.count("XMP-aux:Lens"));
    EXPECT_FALSE(after.count("GPS:GPSLatitude"));
    // The neighbouring entries survive with their camera values.
    EXPECT_EQ(after.at("ExifIFD:LensMake"), "FUJIFILM");
    EXPECT_EQ(after.at("ExifIFD:ExposureTime"), "0.004");
}

} // namespace
