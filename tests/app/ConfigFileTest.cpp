#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include "app/ConfigFile.h"
#include "platform/Folders.h"
#include "platform/RegularFile.h"
#include "support/ScratchDir.h"

namespace {

const char kDefaultFile[] =
    "PORT#GPS#PORTNUMBER#4\n"
    "PORT#GPS#ENABLED#TRUE\n"
    "PORT#BLUETOOTH#PORTNUMBER#5\n"
    "PORT#BLUETOOTH#ENABLED#TRUE\n"
    "SCREEN#RESOLUTION#QUARTER\n"
    "DEBUG#LEVEL#0x00000000\n";

struct Record {
    int32_t gpsPort = 4;
    bool gpsEnabled = true;
    int32_t bluetoothPort = 5;
    bool bluetoothEnabled = true;
    uint32_t debugLevel = 0;
    int32_t fullResolution = 0;
    int32_t gpsSpeed = 0;
    std::string gpsd{};
    bool anyTalker = false;
    int32_t maxAge = 5;
    bool geoPackage = true;
    int32_t require = 0;
    double maxHAcc = 0.0;
    double antenna = 0.0;
    std::string geoid{};
    std::string ntrip{};
    int32_t ntripGga = -1;
    std::string ntripCa{};
    std::string ntripPosition{};
    std::string map{};
    std::string colours = "APWA";
};

void ExpectRecord(const CConfigFile& config, const Record& want)
{
    EXPECT_EQ(config.m_nGpsPort, want.gpsPort);
    EXPECT_EQ(config.m_bGpsEnabled, want.gpsEnabled);
    EXPECT_EQ(config.m_nBluetoothPort, want.bluetoothPort);
    EXPECT_EQ(config.m_bBluetoothEnabled, want.bluetoothEnabled);
    EXPECT_EQ(config.m_dwDebugLevel, want.debugLevel);
    EXPECT_EQ(config.m_bFullResolution != 0, want.fullResolution != 0);
    EXPECT_EQ(config.m_nGpsSpeed, want.gpsSpeed);
    EXPECT_EQ(config.m_strGpsd, want.gpsd);
    EXPECT_EQ(config.m_bGpsAnyTalker, want.anyTalker);
    EXPECT_EQ(config.m_nGpsMaxAge, want.maxAge);
    EXPECT_EQ(config.m_bGeoPackage, want.geoPackage);
    EXPECT_EQ(config.m_nGpsRequire, want.require);
    EXPECT_EQ(config.m_dfGpsMaxHAcc, want.maxHAcc);
    EXPECT_EQ(config.m_dfAntennaHeight, want.antenna);
    EXPECT_EQ(config.m_strGeoid, want.geoid);
    EXPECT_EQ(config.m_strNtrip, want.ntrip);
    EXPECT_EQ(config.m_nNtripGga, want.ntripGga);
    EXPECT_EQ(config.m_strNtripCa, want.ntripCa);
    EXPECT_EQ(config.m_strNtripPosition, want.ntripPosition);
    EXPECT_EQ(config.m_strMapRaster, want.map);
    EXPECT_EQ(config.m_strColours, want.colours);
}

std::vector<std::string> FolderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDocumentsFolder(m_dir.Path());
        GetConfig().ResetToDefaults();
        SetConfigMessageHook([this](const std::string& text) { m_messages.push_back(text); });
    }
    void TearDown() override
    {
        SetConfigMessageHook(nullptr);
        GetConfig().ResetToDefaults();
        SetDocumentsFolder("");
    }

    ScratchDir m_dir;
    std::vector<std::string> m_messages;
};

struct ReadCase {
    const char* name;
    std::optional<std::string> content; // nullopt: no file at all
    Record want;
    std::vector<std::string> messages;
    std::optional<std::string> fileAfter; // nullopt: content left as it was
};

// "DEBUG#LEVEL#" (12) + a 70-character value + "#PORT#GPS#" (10) puts the first
// 7 letters of PORTNUMBER at characters 93-99, the end of the first read.
std::string StraddlingLine()
{
    return "DEBUG#LEVEL#0x" + std::string(65, '0') + "104#PORT#GPS#PORTNUMBER#9\n";
}

// A caster address of 93 characters: its keyword path and it pass one read.
const std::string kUrl93 = "ntrip://crew:s3cretPW@caster.example.net:2101/" + std::string(93 - 46, 'M');

std::string Url(size_t length)
{
    const std::string head = "ntrip://crew:s3cretPW@caster.example.net/";
    return head + std::string(length - head.size(), 'M');
}

std::string MaskedUrl(size_t length)
{
    const std::string head = "ntrip://crew:****@caster.example.net/";
    return head + std::string(length - 41, 'M');
}

std::vector<ReadCase> ReadCases()
{
    return {
        {"NoFile", std::nullopt, {}, {}, std::string(kDefaultFile)},
        {"EmptyFile", "", {}, {}, std::nullopt},
        {"DefaultFile", kDefaultFile, {}, {}, std::nullopt},
        {"TwoSettingsOnOneLine", "PORT#GPS#PORTNUMBER#7#SCREEN#RESOLUTION#FULL\n",
         {.gpsPort = 7, .fullResolution = 1}, {}, std::nullopt},
        {"BlankLineStopsParsing", "PORT#BLUETOOTH#PORTNUMBER#8\n\nPORT#GPS#PORTNUMBER#7\n",
         {.bluetoothPort = 8}, {"Illegal Level 0 Token <\\x0a>"}, std::nullopt},
        {"CrLfReadsLikeLf", "PORT#GPS#PORTNUMBER#7\r\n\r\nDEBUG#LEVEL#1\r\n",
         {.gpsPort = 7}, {"Illegal Level 0 Token <\\x0a>"}, std::nullopt},
        {"LowerCaseKeywords", "port#gps#portnumber#3\nScreen#Resolution#full\n",
         {.gpsPort = 3, .fullResolution = 1}, {}, std::nullopt},
        {"Ports", "PORTS#GPS#PORTNUMBER#3\n", {}, {"Illegal Level 0 Token <PORTS>"}, std::nullopt},
        {"KeywordWithSpace", "PORT #GPS#PORTNUMBER#3\n", {}, {"Illegal Level 0 Token <PORT >"}, std::nullopt},
        {"PortLevel1", "PORT#WIFI#PORTNUMBER#3\n", {}, {"Illegal PORT Level 1 Token <WIFI>"}, std::nullopt},
        {"ScreenLevel1", "SCREEN#SIZE#FULL\n", {}, {"Illegal SCREEN Level 1 Token <SIZE>"}, std::nullopt},
        {"DebugLevel1", "DEBUG#LEVELS#4\n", {}, {"Illegal DEBUG Level 1 Token <LEVELS>"}, std::nullopt},
        {"GpsLevel2", "PORT#GPS#BAUD#4800\n", {}, {"Illegal PORT#GPS Level 2 Token <BAUD>"}, std::nullopt},
        {"BluetoothLevel2", "PORT#BLUETOOTH#PIN#0000\n", {}, {"Illegal PORT#BLUETOOTH Level 2 Token <PIN>"},
         std::nullopt},
        {"KeywordAtLineEndKeepsItsLineFeed", "PORT#GPS\n#PORTNUMBER#7\n", {},
         {"Illegal PORT Level 1 Token <GPS\\x0a>"}, std::nullopt},
        {"EnabledTrueForms", "PORT#GPS#ENABLED#FALSE\nPORT#GPS#ENABLED#True\n"
                             "PORT#BLUETOOTH#ENABLED#FALSE\nPORT#BLUETOOTH#ENABLED#TRUEX\n",
         {}, {}, std::nullopt},
        {"EnabledFalseForms", "PORT#GPS#ENABLED#YES\nPORT#BLUETOOTH#ENABLED#1\n",
         {.gpsEnabled = false, .bluetoothEnabled = false}, {}, std::nullopt},
        {"QuartersIsQuarter", "SCREEN#RESOLUTION#FULL\nSCREEN#RESOLUTION#QUARTERS\n", {}, {}, std::nullopt},
        {"LowerQuarterIsQuarter", "SCREEN#RESOLUTION#FULL\nSCREEN#RESOLUTION#quarter\n", {}, {}, std::nullopt},
        {"HalfIsFull", "SCREEN#RESOLUTION#HALF\n", {.fullResolution = 1}, {}, std::nullopt},
        {"DebugHex", "DEBUG#LEVEL#0x00000104\n", {.debugLevel = 0x104}, {}, std::nullopt},
        {"DebugDecimal", "DEBUG#LEVEL#260\n", {.debugLevel = 0x104}, {}, std::nullopt},
        {"DebugUpperHexPrefix", "DEBUG#LEVEL#0X1f\n", {.debugLevel = 0x1F}, {}, std::nullopt},
        {"DebugWithoutDigits", "DEBUG#LEVEL#0x00000004\nDEBUG#LEVEL#ALL\n", {}, {}, std::nullopt},
        {"DebugHexTooLongSaturates", "DEBUG#LEVEL#0x123456789\n", {.debugLevel = 0xFFFFFFFF}, {}, std::nullopt},
        {"DebugDecimalTooLongSaturates", "DEBUG#LEVEL#99999999999\n", {.debugLevel = 0xFFFFFFFF}, {},
         std::nullopt},
        {"PortNumberForms", "PORT#GPS#PORTNUMBER# 12x\nPORT#BLUETOOTH#PORTNUMBER#COM7\n",
         {.gpsPort = 12, .bluetoothPort = 0}, {}, std::nullopt},
        {"PortNumberSignAndOverflow", "PORT#GPS#PORTNUMBER#-3\nPORT#BLUETOOTH#PORTNUMBER#99999999999\n",
         {.gpsPort = -3, .bluetoothPort = 2147483647}, {}, std::nullopt},
        {"GeoPackageOff", "log#geopackage#FALSE\n", {.geoPackage = false}, {}, std::nullopt},
        {"GeoPackageOnAgain", "LOG#GEOPACKAGE#FALSE\nLOG#GEOPACKAGE#True\n", {}, {}, std::nullopt},
        {"LogLevel1", "LOG#GPKG#FALSE\nPORT#GPS#PORTNUMBER#7\n", {}, {"Illegal LOG Level 1 Token <GPKG>"},
         std::nullopt},
        // Control bytes reach neither the terminal nor the message box as they are.
        {"EscapeSequenceShownEscaped", "PORT#\x1b]0;owned\x07\x1b[2J\r\xc2\x9b" "31m\x7f\xc3\xa9\n", {},
         {"Illegal PORT Level 1 Token <\\x1b]0;owned\\x07\\x1b[2J\\x0d\\xc2\\x9b31m\\x7f\xc3\xa9\\x0a>"},
         std::nullopt},
        {"RunsOfHashes", "##PORT##GPS##PORTNUMBER##6\n", {.gpsPort = 6}, {}, std::nullopt},
        {"LastSettingWins", "PORT#GPS#PORTNUMBER#6\nPORT#GPS#PORTNUMBER#9\n", {.gpsPort = 9}, {}, std::nullopt},
        {"EndsInsideKeywordPath", "DEBUG#LEVEL#4\nPORT#GPS", {.debugLevel = 4}, {}, std::nullopt},
        {"EndsBeforeValue", "PORT#BLUETOOTH#PORTNUMBER#", {}, {}, std::nullopt},
        {"SettingsBeforeBadTokenKept",
         "PORT#BLUETOOTH#PORTNUMBER#9\nDEBUG#VERBOSE#1\nPORT#GPS#PORTNUMBER#8\nSCREEN#NONE\n",
         {.bluetoothPort = 9}, {"Illegal DEBUG Level 1 Token <VERBOSE>"}, std::nullopt},
        // A token cut by the end of a read is joined with its rest, never taken cut.
        {"TokenStraddlingReadBoundary", StraddlingLine(), {.gpsPort = 9, .debugLevel = 0x104}, {}, std::nullopt},
        // The GPS receiver's settings: values that mean nothing are refused.
        {"GpsSettings", "PORT#GPS#SPEED#4800\nport#gps#gpsd#localhost\ngps#talker#any\nGPS#MAXAGE#0\n",
         {.gpsSpeed = 4800, .gpsd = "localhost", .anyTalker = true, .maxAge = 0}, {}, std::nullopt},
        {"GpsSettingsBackToDefaults",
         "PORT#GPS#SPEED#921600#PORT#GPS#SPEED#0#PORT#GPS#GPSD#[::1]:3000#PORT#GPS#GPSD#Off\n"
         "GPS#TALKER#ANY#GPS#TALKER#gp#GPS#MAXAGE#30#GPS#MAXAGE#5",
         {}, {}, std::nullopt},
        {"GpsdHostAndPort", "PORT#GPS#GPSD#gps-box.local:2948\n", {.gpsd = "gps-box.local:2948"}, {}, std::nullopt},
        {"SpeedNotARate", "PORT#GPS#SPEED#9600\nPORT#GPS#SPEED#1000\nGPS#MAXAGE#9\n", {.gpsSpeed = 9600},
         {"Illegal PORT#GPS#SPEED Value <1000\\x0a>"}, std::nullopt},
        {"SpeedNotANumber", "PORT#GPS#SPEED#4800x\n", {}, {"Illegal PORT#GPS#SPEED Value <4800x\\x0a>"}, std::nullopt},
        {"GpsdPortOutOfRange", "PORT#GPS#GPSD#host:65536\n", {}, {"Illegal PORT#GPS#GPSD Value <host:65536\\x0a>"},
         std::nullopt},
        {"GpsdNoHost", "PORT#GPS#GPSD#:2947\n", {}, {"Illegal PORT#GPS#GPSD Value <:2947\\x0a>"}, std::nullopt},
        {"GpsdSpaceInHost", "PORT#GPS#GPSD#my host\n", {}, {"Illegal PORT#GPS#GPSD Value <my host\\x0a>"}, std::nullopt},
        {"GpsdHostDashOnly", "PORT#GPS#GPSD#-\n", {}, {"Illegal PORT#GPS#GPSD Value <-\\x0a>"}, std::nullopt},
        {"GpsdBracketsNoAddress", "PORT#GPS#GPSD#[:]\n", {}, {"Illegal PORT#GPS#GPSD Value <[:]\\x0a>"}, std::nullopt},
        {"GpsdSevenNumbers", "PORT#GPS#GPSD#1.2.3.4.5.6.7\n", {}, {"Illegal PORT#GPS#GPSD Value <1.2.3.4.5.6.7\\x0a>"},
         std::nullopt},
        {"GpsdEmptyLabel", "PORT#GPS#GPSD#gps..local:2948\n", {}, {"Illegal PORT#GPS#GPSD Value <gps..local:2948\\x0a>"},
         std::nullopt},
        {"GpsdIpv4AndIpv6", "PORT#GPS#GPSD#192.168.1.20:2947\nPORT#GPS#GPSD#[fe80::1]:2948\n",
         {.gpsd = "[fe80::1]:2948"}, {}, std::nullopt},
        {"TalkerOther", "GPS#TALKER#GN\n", {}, {"Illegal GPS#TALKER Value <GN\\x0a>"}, std::nullopt},
        {"MaxAgeNegative", "GPS#MAXAGE#-1\n", {}, {"Illegal GPS#MAXAGE Value <-1\\x0a>"}, std::nullopt},
        {"QualityGate", "gps#require#rtk\nGPS#MAXHACC#0.05\n", {.require = 4, .maxHAcc = 0.05}, {}, std::nullopt},
        {"QualityGateOff", "GPS#REQUIRE#FLOAT#GPS#REQUIRE#NONE#GPS#MAXHACC#2#GPS#MAXHACC#0", {}, {}, std::nullopt},
        {"RequireOther", "GPS#REQUIRE#PPP\n", {}, {"Illegal GPS#REQUIRE Value <PPP\\x0a>"}, std::nullopt},
        {"MaxHAccComma", "GPS#MAXHACC#0,05\n", {}, {"Illegal GPS#MAXHACC Value <0,05\\x0a>"}, std::nullopt},
        {"MaxHAccNegative", "GPS#MAXHACC#-1\n", {}, {"Illegal GPS#MAXHACC Value <-1\\x0a>"}, std::nullopt},
        // Heights: metres with a point whatever the locale, a geoid grid by name or path.
        {"AntennaAndGrid", "GPS#ANTENNA#1.85\ngps#geoid#egm96_15.gtx\n", {.antenna = 1.85, .geoid = "egm96_15.gtx"},
         {}, std::nullopt},
        {"AntennaAndGeoidBackToDefaults", "GPS#ANTENNA#2#GPS#ANTENNA#0.0#GPS#GEOID#/srv/grids/office.tif#GPS#GEOID#Receiver\n",
         {}, {}, std::nullopt},
        {"AntennaComma", "GPS#ANTENNA#1,5\n", {}, {"Illegal GPS#ANTENNA Value <1,5\\x0a>"}, std::nullopt},
        {"AntennaNegative", "GPS#ANTENNA#-1.5\n", {}, {"Illegal GPS#ANTENNA Value <-1.5\\x0a>"}, std::nullopt},
        {"AntennaTooHigh", "GPS#ANTENNA#100.5\n", {}, {"Illegal GPS#ANTENNA Value <100.5\\x0a>"}, std::nullopt},
        {"AntennaExponent", "GPS#ANTENNA#1e1\n", {}, {"Illegal GPS#ANTENNA Value <1e1\\x0a>"}, std::nullopt},
        {"GeoidWithBlank", "GPS#GEOID#my grid.gtx\n", {}, {"Illegal GPS#GEOID Value <my grid.gtx\\x0a>"},
         std::nullopt},
        {"GpsLevel1", "GPS#RATE#5\n", {}, {"Illegal GPS Level 1 Token <RATE>"}, std::nullopt},
        // The caster: a '#' in a password comes as %23, since '#' ends the token.
        {"Ntrip", "PORT#GPS#NTRIP#ntrip://crew%231:pa%3As@caster.example:2102/MOUNT1\nGPS#NTRIP#GGA#0\n",
         {.ntrip = "ntrip://crew%231:pa%3As@caster.example:2102/MOUNT1", .ntripGga = 0}, {}, std::nullopt},
        {"NtripOffAgain", "PORT#GPS#NTRIP#ntrip://h/M#PORT#GPS#NTRIP#off#GPS#NTRIP#GGA#30\n", {.ntripGga = 30}, {},
         std::nullopt},
        {"NtripNotAUrl", "PORT#GPS#NTRIP#http://h/M\n", {}, {"Illegal PORT#GPS#NTRIP Value <http://h/M\\x0a>"},
         std::nullopt},
        {"NtripBadEscape", "PORT#GPS#NTRIP#ntrip://u:%2@h/M\n", {},
         {"Illegal PORT#GPS#NTRIP Value <ntrip://u:****@h/M\\x0a>"}, std::nullopt},
        {"NtripGgaTooLong", "GPS#NTRIP#GGA#86400\n", {}, {"Illegal GPS#NTRIP#GGA Value <86400\\x0a>"}, std::nullopt},
        // The map under the track: a path as it is (blanks too), NONE for none.
        {"MapRaster", "map#raster#/home/ann/maps/site plan.tif\n", {.map = "/home/ann/maps/site plan.tif"}, {},
         std::nullopt},
        {"MapRasterNone", "MAP#RASTER#/srv/office.mbtiles#MAP#RASTER#none\n", {}, {}, std::nullopt},
        {"MapRasterControlByte", "MAP#RASTER#a\tb.tif\n", {}, {"Illegal MAP#RASTER Value <a\\x09b.tif\\x0a>"},
         std::nullopt},
        {"MapLevel1", "MAP#TILES#x.mbtiles\n", {}, {"Illegal MAP Level 1 Token <TILES>"}, std::nullopt},
        // The longest path that fits one read with its keywords and line feed.
        {"MapRasterLongest", "MAP#RASTER#/" + std::string(86, 'm') + "\nPORT#GPS#PORTNUMBER#7\n",
         {.gpsPort = 7, .map = "/" + std::string(86, 'm')}, {}, std::nullopt},
        {"ColoursUk", "log#colours#uk\n", {.colours = "UK"}, {}, std::nullopt},
        {"ColoursUnknown", "LOG#COLOURS#ISO\n", {}, {"Illegal LOG#COLOURS Value <ISO\\x0a>"}, std::nullopt},
        // 99 characters fill one read; the line feed in the next still ends the line.
        {"LineOfExactlyOneRead", "DEBUG#LEVEL#" + std::string(87, '3') + "\nPORT#GPS#PORTNUMBER#7\n",
         {.gpsPort = 7, .debugLevel = 0xFFFFFFFF}, {}, std::nullopt},
        // Caster addresses up to 255 characters, read whole across reads; a
        // longer one refused whole, its password never shown.
        {"Ntrip93Characters", "PORT#GPS#NTRIP#" + kUrl93 + "\nGPS#NTRIP#GGA#5\n", {.ntrip = kUrl93, .ntripGga = 5}, {},
         std::nullopt},
        {"Ntrip255Characters", "PORT#GPS#NTRIP#" + Url(255) + "\n", {.ntrip = Url(255)}, {}, std::nullopt},
        {"Ntrip256Characters", "PORT#GPS#NTRIP#" + Url(256) + "\n", {},
         {"Illegal PORT#GPS#NTRIP Value <" + MaskedUrl(256) + "\\x0a>"}, std::nullopt},
        {"ValueOver1023Characters", "GPS#GEOID#" + std::string(1100, 'g') + "\nGPS#MAXAGE#9\n", {},
         {"fieldbook: in " + std::string("@") + " line 1 a value longer than 1023 characters is refused whole"},
         std::nullopt},
        {"NtripTlsIpv6CaAndPosition",
         "PORT#GPS#NTRIP#ntrips://crew:s3cretPW@[::1]:24106/MNT\nGPS#NTRIP#CA#/etc/crew/ca.pem\n"
         "GPS#NTRIP#POSITION#-45.5,7.25,250.5\n",
         {.ntrip = "ntrips://crew:s3cretPW@[::1]:24106/MNT", .ntripCa = "/etc/crew/ca.pem",
          .ntripPosition = "-45.5,7.25,250.5"},
         {}, std::nullopt},
        {"NtripPositionOutOfRange", "GPS#NTRIP#POSITION#91,7,0\n", {},
         {"Illegal GPS#NTRIP#POSITION Value <91,7,0\\x0a>"}, std::nullopt},
        {"NtripPositionTwoFields", "GPS#NTRIP#POSITION#45,7\n", {}, {"Illegal GPS#NTRIP#POSITION Value <45,7\\x0a>"},
         std::nullopt},
    };
}

class ConfigReadTest : public ConfigFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ConfigReadTest, RecordMessagesAndFile)
{
    const ReadCase& c = GetParam();
    const std::string path = m_dir.File("KV4300TraceProofIni+.txt");
    if (c.content) {
        ASSERT_TRUE(WriteWholeFile(path, *c.content));
    }

    GetConfig().Read();

    ExpectRecord(GetConfig(), c.want);
    // The message as it always was; where it stopped follows on its own line.
    std::vector<std::string> firstLines;
    for (const std::string& message : m_messages) {
        std::string first = message.substr(0, message.find('\n'));
        if (const size_t at = first.find(path); at != std::string::npos)
            first.replace(at, path.size(), "@");
        firstLines.push_back(first);
        if (message.rfind("Illegal ", 0) == 0) {
            EXPECT_NE(message.find("\nfieldbook: in " + path + " line "), std::string::npos) << message;
        }
    }
    EXPECT_EQ(firstLines, c.messages);
    EXPECT_EQ(ReadWholeFile(path), c.fileAfter ? *c.fileAfter : *c.content);
    EXPECT_EQ(FolderEntries(m_dir.Path()), std::vector<std::string>{"KV4300TraceProofIni+.txt"});
}

TEST_F(ConfigFileTest, IllegalTokenNamesItsLineAndTheSettingsLeftAtTheirDefaults)
{
    const std::string path = m_dir.File("KV4300TraceProofIni+.txt");
    struct Row {
        std::string content;
        int line;
    } rows[] = {
        {"PORT#GPS#PORTNUMBER#7\nPORT#BLUETOOTH#PORTNUMBR#9\nGPS#TALKER#ANY\n", 2},
        {"PORT#GPS#PORTNUMBER#7\r\n\r\nGPS#TALKER#ANY\r\n", 2},
        // A line longer than one read is still one line.
        {"GPS#TALKER#ANY\n" + StraddlingLine() + "PORTS#GPS\n", 3},
    };
    for (const Row& row : rows) {
        m_messages.clear();
        GetConfig().ResetToDefaults();
        ASSERT_TRUE(WriteWholeFile(path, row.content));
        GetConfig().Read();
        ASSERT_EQ(m_messages.size(), 1u) << row.content;
        const std::string second = m_messages[0].substr(m_messages[0].find('\n') + 1);
        EXPECT_EQ(second, "fieldbook: in " + path + " line " + std::to_string(row.line) +
                              "; the settings after it are not read and keep their defaults")
            << row.content;
    }
}

// Writing keeps every line the run did not read, byte for byte and after the
// settings it writes; the box says which line and that it is kept.
TEST_F(ConfigFileTest, WriteKeepsTheLinesReadDidNotTake)
{
    const std::string path = m_dir.File("KV4300TraceProofIni+.txt");
    const std::string tail = "GPS#ANTENNA#1,85\n"
                             "PORT#GPS#NTRIP#ntrip://crew:s3cret@caster.example:2102/RTCM3\n"
                             "\n"
                             "GPS#GEOID#egm96_15.gtx\r\n"
                             "FUTURE#SETTING#1";
    struct Row {
        const char* name;
        std::string head; // the lines before the illegal one
        std::string kept; // from the illegal line on
        int illegalLine;
        std::string message;  // the box's first line
        std::string written;  // the record's lines after ticking "Any talker"
    } rows[] = {
        {"DecimalComma", "PORT#GPS#PORTNUMBER#7\n", tail, 2, "Illegal GPS#ANTENNA Value <1,85\\x0a>",
         "PORT#GPS#PORTNUMBER#7\nPORT#GPS#ENABLED#TRUE\nPORT#BLUETOOTH#PORTNUMBER#5\nPORT#BLUETOOTH#ENABLED#TRUE\n"
         "SCREEN#RESOLUTION#QUARTER\nDEBUG#LEVEL#0x00000000\nGPS#TALKER#ANY\n"},
        {"UnknownKeyword", "SCREEN#RESOLUTION#FULL\n", "DISPLAY#NIGHT\n" + tail, 2, "Illegal Level 0 Token <DISPLAY>",
         "PORT#GPS#PORTNUMBER#4\nPORT#GPS#ENABLED#TRUE\nPORT#BLUETOOTH#PORTNUMBER#5\nPORT#BLUETOOTH#ENABLED#TRUE\n"
         "SCREEN#RESOLUTION#FULL\nDEBUG#LEVEL#0x00000000\nGPS#TALKER#ANY\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_messages.clear();
        GetConfig().ResetToDefaults();
        const std::string& kept = row.kept;
        ASSERT_TRUE(WriteWholeFile(path, row.head + kept));
        GetConfig().Read();
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].substr(0, m_messages[0].find('\n')), row.message);
        EXPECT_EQ(std::count(m_messages[0].begin(), m_messages[0].end(), '\n'), 1) << "the message as it was";
        const std::string plain = GetConfig().IllegalLineText();
        EXPECT_EQ(plain.rfind("Line " + std::to_string(row.illegalLine) + " of the settings file is not a setting "
                              "fieldbook can read (", 0), 0u) << plain;
        EXPECT_NE(plain.find("Saving settings keeps these lines in the file as written"), std::string::npos) << plain;
        EXPECT_NE(GetConfig().KeptLinesNote(), "");

        GetConfig().m_bGpsAnyTalker = true;
        GetConfig().Write();
        // The file had no line end at its end: the kept lines get one.
        EXPECT_EQ(ReadWholeFile(path), row.written + kept + "\n");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << "a kept caster line holds a password";
        // Twice, and once more after reading the rewritten file: nothing
        // doubles, nothing goes.
        GetConfig().Write();
        EXPECT_EQ(ReadWholeFile(path), row.written + kept + "\n");
        GetConfig().ResetToDefaults();
        m_messages.clear();
        GetConfig().Read();
        EXPECT_TRUE(GetConfig().m_bGpsAnyTalker);
        GetConfig().m_nGpsPort = 7;
        GetConfig().m_bGpsAnyTalker = false;
        GetConfig().Write();
        const std::string after = ReadWholeFile(path);
        EXPECT_EQ(after.substr(after.size() - kept.size() - 1), kept + "\n");
    }
    // A file read whole keeps nothing and says nothing.
    GetConfig().ResetToDefaults();
    ASSERT_TRUE(WriteWholeFile(path, kDefaultFile));
    GetConfig().Read();
    EXPECT_EQ(GetConfig().KeptLinesNote(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST_F(ConfigFileTest, WriteGivesTheSixLinesOfTheRecord)
{
    const std::string path = m_dir.File("KV4300TraceProofIni+.txt");
    GetConfig().Write();
    EXPECT_EQ(ReadWholeFile(path), kDefaultFile);

    CConfigFile& config = GetConfig();
    config.m_nGpsPort = 12;
    config.m_bGpsEnabled = false;
    config.m_nBluetoothPort = 3;
    config.m_bBluetoothEnabled = false;
    config.m_bFullResolution = 1;
    config.m_dwDebugLevel = 0xABC00171;
    config.Write();
    EXPECT_EQ(ReadWholeFile(path),
              "PORT#GPS#PORTNUMBER#12\n"
              "PORT#GPS#ENABLED#FALSE\n"
              "PORT#BLUETOOTH#PORTNUMBER#3\n"
              "PORT#BLUETOOTH#ENABLED#FALSE\n"
              "SCREEN#RESOLUTION#FULL\n"
              "DEBUG#LEVEL#0xabc00171\n");
    // A later setting follows the six lines only when it is not at its default.
    config.m_bGeoPackage = false;
    config.Write();
    EXPECT_EQ(ReadWholeFile(path).substr(ReadWholeFile(path).find("DEBUG")), "DEBUG#LEVEL#0xabc00171\n"
                                                                             "LOG#GEOPACKAGE#FALSE\n");
    EXPECT_EQ(FolderEntries(m_dir.Path()), std::vector<std::string>{"KV4300TraceProofIni+.txt"});
}

TEST_F(ConfigFileTest, WriteAddsGpsSettingsThatDifferFromTheirDefaults)
{
    const std::string path = m_dir.File("KV4300TraceProofIni+.txt");
    CConfigFile& config = GetConfig();
    config.m_nGpsSpeed = 115200;
    config.m_strGpsd = "127.0.0.1:4000";
    config.m_bGpsAnyTalker = true;
    config.Write();
    const std::string written = std::string(kDefaultFile) +
                                "PORT#GPS#SPEED#115200\n"
                                "PORT#GPS#GPSD#127.0.0.1:4000\n"
                                "GPS#TALKER#ANY\n";
    EXPECT_EQ(ReadWholeFile(path), written);

    config.ResetToDefaults();
    config.m_nGpsMaxAge = 0;
    config.Write();
    EXPECT_EQ(ReadWholeFile(path), std::string(kDefaultFile) + "GPS#MAXAGE#0\n");

    config.ResetToDefaults();
    config.m_nGpsRequire = 3;
    config.m_dfGpsMaxHAcc = 0.1;
    config.Write();
    EXPECT_EQ(ReadWholeFile(path), std::string(kDefaultFile) + "GPS#REQUIRE#FLOAT\nGPS#MAXHACC#0.1\n");
    config.ResetToDefaults();
    config.Read();
    ExpectRecord(config, {.require = 3, .maxHAcc = 0.1});

    config.ResetToDefaults();
    config.m_dfAntennaHeight = 1.85;
    config.m_strGeoid = "egm96_15.gtx";
    config.Write();
    EXPECT_EQ(ReadWholeFile(path), std::string(kDefaultFile) + "GPS#ANTENNA#1.85\nGPS#GEOID#egm96_15.gtx\n");

    config.ResetToDefaults();
    config.m_strMapRaster = "/home/ann/maps/site plan.tif";
    config.Write();
    EXPECT_EQ(ReadWholeFile(path), std::string(kDefaultFile) + "MAP#RASTER#/home/ann/maps/site plan.tif\n");
    config.ResetToDefaults();
    config.Read();
    ExpectRecord(config, {.map = "/home/ann/maps/site plan.tif"});
    EXPECT_TRUE(MapPathFits("/" + std::string(86, 'm')));
    EXPECT_FALSE(MapPathFits("/" + std::string(87, 'm')));
    EXPECT_FALSE(MapPathFits("/maps/a#b.tif"));

    ASSERT_TRUE(WriteWholeFile(path, written));
    config.ResetToDefaults();
    config.Read();
    ExpectRecord(config, {.gpsSpeed = 115200, .gpsd = "127.0.0.1:4000", .anyTalker = true});
    std::string host;
    int32_t port = 0;
    ASSERT_TRUE(SplitGpsdAddress(config.m_strGpsd, host, port));
    EXPECT_EQ(host + " " + std::to_string(port), "127.0.0.1 4000");
    ASSERT_TRUE(SplitGpsdAddress("[fe80::1]", host, port));
    EXPECT_EQ(host + " " + std::to_string(port), "fe80::1 2947");
}

// A caster password makes the file its owner's alone, whatever the umask; a
// file that others can read is warned about at start-up.
TEST_F(ConfigFileTest, FileWithCasterPasswordIsPrivate)
{
    const std::string path = m_dir.File("KV4300TraceProofIni+.txt");
    struct Row {
        const char* ntrip;
        unsigned mode; // after Write, umask 022
    } rows[] = {{"", 0644}, {"ntrip://caster.example/M", 0644}, {"ntrip://u:secret@caster.example/M", 0600}};
    const mode_t old = ::umask(022);
    for (const Row& row : rows) {
        GetConfig().ResetToDefaults();
        GetConfig().m_strNtrip = row.ntrip;
        GetConfig().Write();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, row.mode) << row.ntrip;
        EXPECT_EQ(ConfigPermissionWarning(), "") << row.ntrip;
    }
    ::umask(old);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    EXPECT_EQ(ConfigPermissionWarning(),
              "fieldbook: " + path + " holds the caster password and others could read it (mode 640); it is now 600");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ConfigPermissionWarning(), "");
    GetConfig().ResetToDefaults();
    GetConfig().Read();
    EXPECT_EQ(GetConfig().m_strNtrip, "ntrip://u:secret@caster.example/M");
}

TEST_F(ConfigFileTest, DebugLevelReadInDecimalIsWrittenInHex)
{
    const std::string path = m_dir.File("KV4300TraceProofIni+.txt");
    ASSERT_TRUE(WriteWholeFile(path, "DEBUG#LEVEL#260\n"));
    GetConfig().Read();
    GetConfig().Write();
    EXPECT_EQ(ReadWholeFile(path),
              "PORT#GPS#PORTNUMBER#4\n"
              "PORT#GPS#ENABLED#TRUE\n"
              "PORT#BLUETOOTH#PORTNUMBER#5\n"
              "PORT#BLUETOOTH#ENABLED#TRUE\n"
              "SCREEN#RESOLUTION#QUARTER\n"
              "DEBUG#LEVEL#0x00000104\n");
}

TEST_F(ConfigFileTest, MissingDocumentsFolderWritesNothingAndSaysNothing)
{
    const std::string missing = m_dir.File("no-such-folder");
    SetDocumentsFolder(missing);
    GetConfig().m_nGpsPort = 11;
    GetConfig().Read();
    GetConfig().Write();
    EXPECT_EQ(GetConfig().m_nGpsPort, 11);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_FALSE(FileExists(missing));
    EXPECT_TRUE(FolderEntries(m_dir.Path()).empty());
}

TEST_F(ConfigFileTest, ParseTakesAnyBytesAndQuotesTheWholeToken)
{
    const std::string odd("\0\xff<%s%n>\n", 9);
    const std::string huge(100000, '%');
    GetConfig().Parse({"PORT", "GPS", "PORTNUMBER", odd});
    GetConfig().Parse({odd});
    GetConfig().Parse({"DEBUG", huge});
    ExpectRecord(GetConfig(), {.gpsPort = 0});
    ASSERT_EQ(m_messages.size(), 2u);
    EXPECT_EQ(m_messages[0], "Illegal Level 0 Token <\\x00\xff<%s%n>\\x0a>");
    EXPECT_EQ(m_messages[1], "Illegal DEBUG Level 1 Token <" + huge + ">");
}

// A FIFO would block the read until a writer came, /dev/zero would never end, a
// folder reads as nothing: each is named in a message, the defaults hold, and
// neither Read nor Write replaces it. A symlink to a settings file is read.
TEST_F(ConfigFileTest, OnlyARegularFileIsReadOrReplaced)
{
    const std::string path = m_dir.File("KV4300TraceProofIni+.txt");
    const std::string real = m_dir.File("real.txt");
    ASSERT_TRUE(WriteWholeFile(real, "PORT#GPS#PORTNUMBER#7\n"));
    ASSERT_EQ(::mkfifo(m_dir.File("fifo").c_str(), 0644), 0);
    struct Row {
        const char* name;
        std::function<int()> make;
        FileKind kind;
        const char* what;
    } rows[] = {
        {"fifo", [&] { return ::mkfifo(path.c_str(), 0644); }, FileKind::Fifo, "a FIFO"},
        {"folder", [&] { return ::mkdir(path.c_str(), 0755); }, FileKind::Folder, "a folder"},
        {"device", [&] { return ::symlink("/dev/zero", path.c_str()); }, FileKind::Device, "a device"},
        {"link to fifo", [&] { return ::symlink(m_dir.File("fifo").c_str(), path.c_str()); }, FileKind::Fifo, "a FIFO"},
        {"link to file", [&] { return ::symlink(real.c_str(), path.c_str()); }, FileKind::Regular, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GetConfig().ResetToDefaults();
        m_messages.clear();
        ASSERT_EQ(row.make(), 0);
        GetConfig().Read();
        GetConfig().Write();
        EXPECT_EQ(KindOfFile(path), row.kind);
        if (row.what == nullptr) {
            ExpectRecord(GetConfig(), {.gpsPort = 7});
            EXPECT_TRUE(m_messages.empty());
        } else {
            ExpectRecord(GetConfig(), {});
            EXPECT_EQ(m_messages, std::vector<std::string>{"fieldbook: " + path + " is " + row.what +
                                                           ", not a settings file; the default settings are used"});
        }
        ASSERT_EQ(row.kind == FileKind::Folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str()), 0);
    }
}

TEST(ConfigConversions, TextsAndFlags)
{
    struct Case {
        const char* token;
        bool isTrue;
        bool isFull;
    };
    const Case cases[] = {
        {"TRUE", true, true},        {"true\n", true, true},   {"TrUeX", true, true},
        {"TRU", false, true},        {"", false, true},        {" TRUE", false, true},
        {"QUARTER", false, false},   {"quarter\n", false, false}, {"QUARTERS", false, false},
        {"QUARTE", false, true},     {"FULL", false, true},    {" QUARTER", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextToBool(c.token), c.isTrue) << c.token;
        EXPECT_EQ(TextToResolution(c.token), c.isFull) << c.token;
    }
    EXPECT_STREQ(ResolutionToText(1), "FULL");
    EXPECT_STREQ(ResolutionToText(-7), "FULL");
    EXPECT_STREQ(ResolutionToText(0), "QUARTER");
}

} // namespace
