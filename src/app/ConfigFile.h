// The settings file "KV4300TraceProofIni+.txt" in the documents folder: tokens
// separated by '#', each setting a keyword path and one value, e.g.
//   PORT#GPS#PORTNUMBER#4
//   SCREEN#RESOLUTION#QUARTER
//   DEBUG#LEVEL#0x00000104
// It is read once at start-up (after the documents folder is known) and rewritten
// whole by the Ports page after every change. All use is on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "point/Heights.h" // kMaxAntennaHeight

inline constexpr char kConfigFileName[] = "KV4300TraceProofIni+.txt";

class CConfigFile {
public:
    // The record's initial values are the defaults: they stay in force for every
    // setting the file does not set.
    int32_t m_nGpsPort = 4;
    bool m_bGpsEnabled = true;
    int32_t m_nBluetoothPort = 5;
    bool m_bBluetoothEnabled = true;
    uint32_t m_dwDebugLevel = 0;
    int32_t m_bFullResolution = 0; // non-zero FULL, zero QUARTER
    // Settings beyond the six original lines; Write adds each one only when it
    // differs from its default, so a file without them reads and writes as before.
    int32_t m_nGpsSpeed = 0;       // PORT#GPS#SPEED#<baud>: 0 keeps the device's speed
    std::string m_strGpsd;         // PORT#GPS#GPSD#<host>[:<port>]: "" is OFF (the serial port)
    bool m_bGpsAnyTalker = false;  // GPS#TALKER#ANY / GPS#TALKER#GP
    int32_t m_nGpsMaxAge = 5;      // GPS#MAXAGE#<seconds>: 0 keeps a fix for ever
    int32_t m_nGpsRequire = 0;     // GPS#REQUIRE#<RTK|FLOAT|DGPS|ANY|NONE>: the quality gate's fix type (REQUIRE_*)
    double m_dfGpsMaxHAcc = 0.0;   // GPS#MAXHACC#<metres>: the quality gate's accuracy; 0 no limit
    double m_dfAntennaHeight = 0.0; // GPS#ANTENNA#<metres>: antenna above the ground
    std::string m_strGeoid;         // GPS#GEOID#<grid name>: "" is RECEIVER (the receiver's own)
    // LOG#GEOPACKAGE: keep a GeoPackage beside each survey log.
    bool m_bGeoPackage = true;
    // LOG#COLOURS#<APWA|UK>: the colour-code table the crew's utility types come from.
    std::string m_strColours = "APWA";
    // PORT#GPS#NTRIP#ntrip://user:password@host[:port]/MOUNTPOINT: "" is OFF.
    // A file holding a password is written readable by its owner only.
    std::string m_strNtrip;
    // GPS#NTRIP#GGA#<seconds>: GGA upstream to every mountpoint this often (0
    // never); -1, not written, only to mountpoints that ask for it, every 10 s.
    int32_t m_nNtripGga = -1;
    // GPS#NTRIP#CA#<file>: PEM CA certificates for an ntrips:// caster; "" (SYSTEM) the system's.
    std::string m_strNtripCa;
    // GPS#NTRIP#POSITION#<lat>,<lon>,<height>: the GGA a caster gets before the first fix; "" (NONE) none.
    std::string m_strNtripPosition;
    // MAP#RASTER#<path>: the raster drawn under the track view; "" is NONE.
    std::string m_strMapRaster;

    // Reads and parses the file; creates it from the record when it cannot be
    // opened. Shows at most one illegal-token message. Something other than a
    // regular file in its place (a folder, FIFO, device) is not read and not
    // replaced: a message says so and the defaults hold.
    void Read();
    // Interprets the flat token list into the record; stops at the first illegal
    // keyword after showing its message. Safe for any bytes and any length.
    // lines, when given, holds each token's line number in the file: the
    // message then says where it stopped and what that cost.
    void Parse(const std::vector<std::string>& tokens, const std::vector<int>& lines = {});
    // Replaces the file with the six lines of the record, followed by a line
    // for each later setting that differs from its default, followed by the
    // lines Read did not take (see KeptLinesNote), byte for byte. Silent when
    // the file cannot be written; the old file then stays as it was.
    void Write() const;
    // Empty, or one plain sentence when the file holds lines this run did not
    // read (from an illegal line on: a misspelt keyword, a decimal comma, a
    // setting of a newer version): every Write keeps them as they are, after
    // the settings it writes, so a change in Settings never drops a caster
    // or a geoid the program could not read.
    std::string KeptLinesNote() const;
    // After Parse stopped at an illegal token: which line, what it costs and
    // that saving keeps it, in words for a crew (the window's box leads with
    // it; the message itself stays as it always was). Empty otherwise.
    const std::string& IllegalLineText() const { return m_strIllegalLine; }

    // Back to the defaults (tests; the instance lives for the whole run).
    void ResetToDefaults();
    // Every setting from saved, a copy taken earlier (a dialog's Cancel); which
    // lines of the file are kept stays as the file now has it.
    void RestoreSettings(const CConfigFile& saved);
    // Every setting the same as other's (which lines are kept aside).
    bool SameSettings(const CConfigFile& other) const;
    bool operator==(const CConfigFile&) const = default;

private:
    // Lines m_nKeptFrom..m_nKeptTo of the file (1-based, 0: none) were not
    // taken. Write moves them to follow the lines it writes, so the numbers
    // follow the file.
    mutable int m_nKeptFrom = 0;
    mutable int m_nKeptTo = 0;
    std::string m_strIllegalLine;
};

// The single instance. Does not read the file: the program calls Read once the
// documents folder has been taken from its command line.
CConfigFile& GetConfig();

// Full path of the file in the current documents folder.
std::string ConfigFilePath();

// How a face shows the illegal-token message (the window: a warning box the user
// must acknowledge). Control bytes of the text arrive escaped (\x1b). An empty
// hook restores the default, which writes the text and a line feed to stderr.
void SetConfigMessageHook(std::function<void(const std::string&)> hook);

// The GPS port speeds PORT#GPS#SPEED takes (0 first: keep the device's own).
inline constexpr int32_t kGpsSpeeds[] = {0, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
inline constexpr int32_t kDefaultGpsdPort = 2947;
// "host", "host:port", "[v6]" or "[v6]:port" (port 2947 when left out); false for
// anything else (empty host, characters a host name cannot hold, port 0 or above
// 65535).
bool SplitGpsdAddress(const std::string& text, std::string& host, int32_t& port);

// The antenna height as the file holds it: the shortest decimal that reads back
// the same, with a point whatever the locale ("1.8", "0").
std::string AntennaHeightText(double metres);

// The longest map path MAP#RASTER holds: the line must fit one of the file's
// 99-character reads, line feed included.
inline constexpr size_t kMaxMapPathChars = 99 - 11 - 1;
// Whether MAP#RASTER can hold path: not empty, within kMaxMapPathChars, no
// '#' (the token separator) and no control byte.
bool MapPathFits(const std::string& path);

// Empty, or one line when the file at ConfigFilePath() holds a password and
// others than its owner could read it: it is made 0600 and the line says so
// (start-up shows it as a warning, in both faces).
std::string ConfigPermissionWarning();
// GPS#NTRIP#POSITION's value: degrees north, degrees east, ellipsoidal metres.
bool ParseNtripPosition(const std::string& text, double& lat, double& lon, double& height);

// "FULL" for non-zero, "QUARTER" for zero.
const char* ResolutionToText(int32_t fullResolution);
// False when the token begins with QUARTER (any letter case), else true.
bool TextToResolution(const std::string& token);
// True when the token begins with TRUE (any letter case), else false.
bool TextToBool(const std::string& token);
